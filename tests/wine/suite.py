#!/usr/bin/python3
"""End-to-end tests of both programs under Wine.

Makes a fresh 32-bit prefix, installs the programs and the stand-in player,
and runs every case of cases.py through the real programs; then the cases
that need a caller of their own (Wine's shell) or a view the boxes do not
give (the relay trace). Prints one line per case and a closing count; exits
non-zero when a case fails.
"""

import argparse
import re
import shutil
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, str(Path(__file__).resolve().parent))

import cases as C  # noqa: E402
import prefix as P  # noqa: E402
from pe_image import PeImage  # noqa: E402
from relay_cases import relay_cases  # noqa: E402

LOG_DIR = r"C:\logs"


# ---------------------------------------------------------------- set-up

def install(prefix, programs, probe):
    """Copies the programs (and the fault probe) into the prefix and lays out
    the files that the cases use; returns the installed programs' PE headers
    by name."""
    images = {}
    sources = {program: Path(programs) / f"{program}.exe"
               for program in ("Velnok", "Velnokw")}
    sources["FaultProbe"] = Path(probe)
    for program, source in sources.items():
        target = prefix.unix_path(C.program_path(program))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
        images[program] = PeImage(target)
    for copy in (C.ALT_PLAYER.decode(), C.DECOY):
        target = prefix.unix_path(copy)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(prefix.player, target)
    for folder in (C.CLIPS, C.ODD_DIR, LOG_DIR.encode()):
        prefix.unix_path(folder.decode("cp1252")).mkdir(parents=True,
                                                        exist_ok=True)
    return images


# ---------------------------------------------------------------- checks

def report_check(images, program, class_name, message, module=None):
    """The check of one failure report's text: the class, the module that
    raised it (the program started, unless said otherwise), an offset inside
    that program's code, and the message, given as a pattern."""
    own_module = f"{program}.exe".encode()
    module = module or own_module
    pattern = re.compile(rb"Exception " + class_name + rb" in module (.*) at "
                         rb"([0-9A-F]{8})\.\n(.*)", re.S)

    def check(text):
        match = pattern.fullmatch(text)
        if not match:
            return [f"text {text!r} is not a {class_name.decode()} report"]
        got_module, offset, got_message = match.groups()
        problems = []
        image = images[program]
        if got_module != module:
            problems.append(f"module {got_module!r}, not {module!r}")
        elif module == own_module and not image.is_code(int(offset, 16)):
            problems.append(f"offset {offset.decode()} lies in no code "
                            f"section of {program}.exe (image size "
                            f"{image.size_of_image:#x})")
        if not re.fullmatch(message, got_message):
            problems.append(f"message {got_message!r} does not match "
                            f"{message!r}")
        return problems
    return check


def report_checker(images):
    """Checks of the report for a value of the wrong type, by program and
    the value name as it stands between the apostrophes."""
    def for_case(program, quoted_name):
        wanted = b"Invalid data type for " + quoted_name + b"."
        return report_check(images, program, b"ERegistryException",
                            re.escape(wanted))
    return for_case


def fault_checker(images):
    """Checks of the fault probe's reports, by class and message pattern."""
    def for_case(class_name, message, module=None):
        return report_check(images, "FaultProbe", class_name, message, module)
    return for_case


def compare_boxes(expected, got):
    problems = []
    if len(expected) != len(got):
        problems.append(f"{len(got)} boxes, expected {len(expected)}")
    for i, ((caption, text), (got_caption, got_text)) in enumerate(
            zip(expected, got)):
        if got_caption != caption:
            problems.append(f"box {i} caption {got_caption!r}, "
                            f"expected {caption!r}")
        if callable(text):
            problems += [f"box {i} {p}" for p in text(got_text)]
        elif got_text != text:
            problems.append(f"box {i} text {got_text!r}\n"
                            f"      expected {text!r}")
    for extra in got[len(expected):]:
        problems.append(f"extra box {extra!r}")
    return problems


def compare_player(case, records):
    expect = case.expect
    if expect.player is None:
        return [f"player started: {r['cmdline']!r}" for r in records]
    if len(records) != 1:
        return [f"player started {len(records)} times, expected once"]
    record = records[0]
    problems = []
    wanted = [("command line", record["cmdline"], expect.player),
              ("program", record["module"], expect.player_module),
              ("current directory", record["cwd"], case.player_cwd),
              ("VELNOK_PROBE", record["probe"], case.player_probe)]
    for what, got, want in wanted:
        if want is not None and got != want:
            problems.append(f"player {what} {got!r}\n"
                            f"      expected {want!r}")
    return problems


def compare_run(case, result, records):
    problems = []
    if result.timed_out or result.status is None:
        problems.append(f"run did not end: {result.end}")
    problems += compare_boxes(case.expect.boxes, result.boxes)
    if result.status != case.expect.status:
        problems.append(f"exit status {result.status}, "
                        f"expected {case.expect.status}")
    if case.expect.player is None and (result.processes or 0) > 1:
        problems.append(f"{result.processes - 1} processes started")
    return problems + compare_player(case, records)


def check_setup(case, reports):
    """The values read back must be the bytes the case wrote."""
    values = [r for r in reports if r["report"] == "value"]
    problems = []
    for (_, name, value_type, data), got in zip(case.registry, values):
        if (got["rc"], got["type"], got["data"]) != (0, value_type, data.hex()):
            problems.append(f"set-up: value {name!r} reads back {got}")
    errors = [r for r in reports if r["report"] == "error"]
    return problems + [f"driver: {e}" for e in errors]


# ---------------------------------------------------------------- running

def case_lines(index, case):
    log = f"{LOG_DIR}\\case-{index}.txt"
    env = dict(case.env, VELNOK_PLAYER_LOG=log)
    lines = [["mark", str(index)], *P.clean_player_keys()]
    lines += [P.regset(*value) for value in case.registry]
    lines.append(P.run(case.command_line(), app=C.program_path(case.program),
                       cwd=case.cwd, env=env))
    return lines, log


def split_by_mark(reports):
    parts, current = {}, None
    for report in reports:
        if report["report"] == "mark":
            current = parts.setdefault(report["name"], [])
        elif current is not None:
            current.append(report)
    return parts


def run_table(prefix, table):
    """Runs all cases in one driver process; yields (label, problems)."""
    lines, logs = [], []
    for index, case in enumerate(table):
        case_script, log = case_lines(index, case)
        lines += case_script
        logs.append(log)
    reports, _ = prefix.script(lines)
    parts = split_by_mark(reports)
    for index, case in enumerate(table):
        part = parts.get(str(index), [])
        runs = P.split_runs(part)
        label = f"{case.group}: {case.name}"
        if not runs:
            yield label, [f"no report from the driver: {part}"]
            continue
        records = P.read_player_log(prefix.unix_path(logs[index]))
        yield label, check_setup(case, part) + compare_run(case, runs[0],
                                                           records)


def shell_case(prefix):
    """Opens a clip with a blank in its name through Wine's shell, by a file
    association whose command is the installed program with "%1"."""
    clip = r"C:\Clips\harbour walk.velnokclip"
    prefix.unix_path(clip).write_bytes(b"not really a clip")
    command = f'"{C.program_path("Velnok")}" "%1"'.encode()
    log = f"{LOG_DIR}\\shell.txt"
    reports, _ = prefix.script(P.clean_player_keys() + [
        P.register_player(),
        P.regset(r"HKCR\.velnokclip", "", C.REG_SZ, C.sz(b"Velnok.Clip")),
        P.regset(r"HKCR\Velnok.Clip\shell\open\command", "", C.REG_SZ,
                 C.sz(command)),
        P.run(f'start /wait "{clip}"'.encode(),
              app=r"C:\windows\system32\start.exe", cwd=C.CLIPS,
              env={"VELNOK_PLAYER_LOG": log}),
    ])
    case = C.Case("shell", "open a clip through its file association", b"",
                  C.played(C.player_line(clip.encode())))
    label = f"{case.group}: {case.name}"
    runs = P.split_runs(reports)
    if not runs:
        return label, [f"no report from the driver: {reports}"]
    records = P.read_player_log(prefix.unix_path(log))
    return label, compare_run(case, runs[0], records)


def print_result(label, problems):
    if not problems:
        print(f"ok    {label}")
        return True
    print(f"FAIL  {label}")
    for problem in problems:
        print(f"      {problem}")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True,
                        help="folder that holds Velnok.exe and Velnokw.exe")
    parser.add_argument("--driver", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--probe", required=True,
                        help="the test build that faults on request")
    parser.add_argument("--work", required=True,
                        help="folder for the throw-away prefix")
    args = parser.parse_args()

    started = time.monotonic()
    passed = failed = 0
    with P.Prefix(args.work, args.driver, args.player) as prefix:
        images = install(prefix, args.programs, args.probe)
        table = (C.all_cases(report_checker(images))
                 + C.fault_cases(fault_checker(images)))
        results = list(run_table(prefix, table))
        results.append(shell_case(prefix))
        results += relay_cases(prefix, images)
        for label, problems in results:
            if print_result(label, problems):
                passed += 1
            else:
                failed += 1
    print(f"wine suite took {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
