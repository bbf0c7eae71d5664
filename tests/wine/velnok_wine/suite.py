"""End-to-end tests of both programs, in a Wine prefix or on the Windows
machine the suite runs on.

Makes a fresh prefix (32-bit, or 64-bit with the programs under WoW64), or
with --on-windows readies this machine (machine.py); installs the
programs, the fault probe and the stand-in players, runs every case of the
tables through the real programs in one driver process, then the cases
read from the relay trace (under Wine only) and those with file names in
any script. With --only, just the cases whose label ("<group>: <name>")
the pattern finds. Prints one line per case and a closing count; exits
non-zero when a case fails.

Run as `python3 -m velnok_wine.suite` with tests/wine on PYTHONPATH (with
the test kit: from its folder, which holds the package).
"""

import argparse
import re
import sys
import tempfile
import time
from pathlib import Path

from . import built_tools
from . import constants as K
from . import driver as D
from .checks import check_setup, compare_run
from .fault_path_cases import CASES as FAULT_PATH_CASES
from .fault_path_cases import fault_path_cases
from .install import built_programs, install
from .machine import machine_for
from .pe_image import PeImage
from .prefix import ARCHITECTURES
from . import relay_cases as R
from . import unicode_cases as U
from .relay_cases import relay_cases
from .tables import ALL
from .unicode_cases import PLAYERS as UNICODE_PLAYERS
from .unicode_cases import unicode_cases


def install_suite(prefix, args, table):
    """Installs what the cases use; returns the PE headers of the programs
    that the cases run, by name, and of the system libraries that a report
    may name, by file name."""
    programs = built_programs(args.programs)
    programs[K.program_path(K.FAULT_PROBE)] = Path(args.probe)
    players = {path: args.player for path in (K.PLAYER, K.ALT_PLAYER,
                                              K.DECOY, *UNICODE_PLAYERS)}
    if prefix.wow64:
        players[K.SYSWOW64_PLAYER] = args.player
        players[K.PLAYER_64] = args.player64
    files = {path: data for case in table for path, data in case.files}
    install(prefix, {**programs, **players, **files},
            folders=(K.CLIPS, K.ODD_DIR, K.LOG_DIR))
    images = {name: PeImage(programs[K.program_path(name)])
              for name in (*K.PROGRAMS, K.FAULT_PROBE)}
    libraries = K.LIBRARY_DIR_WOW64 if prefix.wow64 else K.LIBRARY_DIR_32
    images.update({name: PeImage(prefix.host_path(f"{libraries}\\{name}"))
                   for name in K.REPORTED_LIBRARIES})
    return images


def case_lines(index, case):
    log = f"{K.LOG_DIR}\\case-{index}.txt"
    env = dict(case.env, VELNOK_PLAYER_LOG=log)
    lines = [D.mark(str(index)), *D.clean_player_keys()]
    lines += [D.regset(value) for value in case.registry]
    lines.append(D.run(case.command_line(),
                       app=case.app or K.program_path(case.program),
                       cwd=case.cwd, env=env))
    return lines, log


def run_table(prefix, table, images):
    """Runs all cases in one driver process; yields (label, problems)."""
    if not table:
        return
    lines, logs = [], []
    for index, case in enumerate(table):
        case_script, log = case_lines(index, case)
        lines += case_script
        logs.append(log)
    reports, _ = prefix.script(lines)
    parts = D.split_by_mark(reports)
    for index, case in enumerate(table):
        part = parts.get(str(index), [])
        runs = D.split_runs(part)
        if not runs:
            yield case.label, [f"no report from the driver: {part}"]
            continue
        records = D.read_player_log(prefix.host_path(logs[index]))
        yield case.label, (check_setup(case, part)
                           + compare_run(case, runs[0], records, images,
                                         prefix.system_message))


def print_result(label, problems):
    if not problems:
        print(f"ok    {label}")
        return True
    print(f"FAIL  {label}")
    for problem in problems:
        print(f"      {problem}")
    return False


def written_keys(table):
    """Every registry key the runs write or remove, with its view: the
    player's two, in every view, and those the cases write."""
    player = [(key, view) for key in (K.APP_PATHS_KEY, K.SETTINGS_KEY)
              for view in (None, *K.VIEWS)]
    return player + [(value.key, value.view) for case in table
                     for value in case.registry]


def chooser(pattern):
    """Whether a case's label ("<group>: <name>") is chosen: all are
    without a pattern; otherwise those in which the regular expression is
    found, in any case of letters."""
    if pattern is None:
        return lambda label: True
    expression = re.compile(pattern, re.I)
    return lambda label: expression.search(label) is not None


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, type=Path,
                        help="folder that holds Velnok.exe and Velnokw.exe "
                             "(and, with --on-windows, the test tools)")
    parser.add_argument("--on-windows", action="store_true",
                        help="run on this Windows machine, elevated, instead "
                             "of in a Wine prefix; it is left as it was")
    parser.add_argument("--only", metavar="PATTERN",
                        help="run only the cases whose label, "
                             "\"<group>: <name>\", this regular expression "
                             "is found in (letter case ignored)")
    parser.add_argument("--driver")
    parser.add_argument("--player")
    parser.add_argument("--player64",
                        help="the stand-in player built for 64-bit Windows; "
                             "needed on a 64-bit system")
    parser.add_argument("--probe", help="the test build that faults on "
                                        "request")
    parser.add_argument("--debugger", help="the stand-in debugger that the "
                                           "fault-path cases register")
    parser.add_argument("--work", type=Path,
                        help="folder for the throw-away prefix, or on "
                             "Windows for the driver's files")
    parser.add_argument("--arch", choices=ARCHITECTURES, default="win32",
                        help="the Wine prefix's")
    parser.add_argument("--windows-version",
                        help="the Windows version Wine reports (win7, win10)")
    args = parser.parse_args()
    for tool in built_tools.TOOLS:
        if getattr(args, tool) is None and args.on_windows:
            setattr(args, tool, built_tools.beside(tool, args.programs))
        elif getattr(args, tool) is None and tool != "player64":
            parser.error(f"--{tool} is needed in a Wine prefix")
    if args.work is None and args.on_windows:
        args.work = Path(tempfile.gettempdir()) / "velnok-suite"
    elif args.work is None:
        parser.error("--work is needed in a Wine prefix")
    if args.arch == "win64" and not args.player64:
        parser.error("--arch win64 needs --player64")
    return args


def results_of(prefix, args, chosen):
    """Runs the chosen cases; returns (label, problems) of each and the
    number of table cases that need a 64-bit system."""
    table = [case for case in ALL if chosen(case.label)]
    runnable = [case for case in table if prefix.wow64 or not case.wow64_only]
    images = install_suite(prefix, args, runnable)
    results = list(run_table(prefix, runnable, images))
    if prefix.relay_trace is None:
        results += relay_cases(prefix, images, chosen)
    else:
        print(f"relay trace cases not run: {prefix.relay_trace}")
    results += unicode_cases(prefix, chosen)
    results += fault_path_cases(prefix, args.debugger, images, chosen)
    return results, len(table) - len(runnable)


def labels():
    """The label of every case, of every kind."""
    return ([case.label for case in ALL] + [R.label(c) for c in R.TABLE]
            + [case.label for case in U.CASES]
            + [path_case.case.label for path_case in FAULT_PATH_CASES])


def main():
    args = arguments()
    chosen = chooser(args.only)
    if not any(map(chosen, labels())):
        print(f"no case matches {args.only!r}")
        return 1
    started = time.monotonic()
    passed = failed = 0
    with machine_for(args.on_windows, args.work, args.driver,
                     written_keys(ALL), arch=args.arch,
                     version=args.windows_version) as prefix:
        print(f"in a {prefix.describe()}, made in "
              f"{time.monotonic() - started:.1f} s")
        results, skipped = results_of(prefix, args, chosen)
        for label, problems in results:
            if print_result(label, problems):
                passed += 1
            else:
                failed += 1
    print(f"suite took {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed"
          + (f", {skipped} that need a 64-bit system not run" if skipped
             else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
