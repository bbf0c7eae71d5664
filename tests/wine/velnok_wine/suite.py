"""End-to-end tests of both programs under Wine.

Makes a fresh prefix (32-bit, or 64-bit with the programs under WoW64),
installs the programs, the fault probe and the stand-in players, runs every
case of the tables through the real programs in one driver process, then
the cases read from the relay trace. Prints one line per case and a closing
count; exits non-zero when a case fails.

Run as `python3 -m velnok_wine.suite` with tests/wine on PYTHONPATH.
"""

import argparse
import sys
import time
from pathlib import Path

from . import constants as K
from . import driver as D
from .checks import check_setup, compare_run
from .fault_path_cases import fault_path_cases
from .install import built_programs, install
from .pe_image import PeImage
from .prefix import ARCHITECTURES, Prefix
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
    images.update({name: PeImage(prefix.unix_path(f"{libraries}\\{name}"))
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
        records = D.read_player_log(prefix.unix_path(logs[index]))
        yield case.label, (check_setup(case, part)
                           + compare_run(case, runs[0], records, images))


def print_result(label, problems):
    if not problems:
        print(f"ok    {label}")
        return True
    print(f"FAIL  {label}")
    for problem in problems:
        print(f"      {problem}")
    return False


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True,
                        help="folder that holds Velnok.exe and Velnokw.exe")
    parser.add_argument("--driver", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--player64",
                        help="the stand-in player built for 64-bit Windows; "
                             "needed with --arch win64")
    parser.add_argument("--probe", required=True,
                        help="the test build that faults on request")
    parser.add_argument("--work", required=True,
                        help="folder for the throw-away prefix")
    parser.add_argument("--arch", choices=ARCHITECTURES, default="win32")
    parser.add_argument("--windows-version",
                        help="the Windows version Wine reports (win7, win10)")
    args = parser.parse_args()
    if args.arch == "win64" and not args.player64:
        parser.error("--arch win64 needs --player64")
    return args


def main():
    args = arguments()
    started = time.monotonic()
    passed = failed = 0
    with Prefix(args.work, args.driver, args.arch,
                args.windows_version) as prefix:
        print(f"in a {prefix.describe()}, made in "
              f"{time.monotonic() - started:.1f} s")
        table = [case for case in ALL if prefix.wow64 or not case.wow64_only]
        images = install_suite(prefix, args, table)
        results = list(run_table(prefix, table, images))
        results += relay_cases(prefix, images)
        results += unicode_cases(prefix)
        results += fault_path_cases(prefix, images)
        for label, problems in results:
            if print_result(label, problems):
                passed += 1
            else:
                failed += 1
        skipped = len(ALL) - len(table)
    print(f"wine suite took {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed"
          + (f", {skipped} that need a 64-bit prefix not run" if skipped
             else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
