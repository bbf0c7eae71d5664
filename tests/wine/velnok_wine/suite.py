"""End-to-end tests of both programs, in a Wine prefix or on the Windows
machine the suite runs on.

Makes a fresh prefix (32-bit, or 64-bit with the programs under WoW64), or
with --on-windows readies this machine (machine.py); installs the
programs, the fault probe and the stand-in players, runs every case of the
tables through the real programs, each case in a driver process of its
own with its own time limit, then the cases read from the relay trace
(under Wine only) and those with file names in any script. With --only,
just the cases whose label ("<group>: <name>") the pattern finds; with
--limit, no case starts after that many seconds. Prints one line per case
as it ends ("ok", "FAIL", or "UNSETTLED" where the system's error
reporting stepped in) and a closing count; exits non-zero unless every
case passed.

Run as `python3 -m velnok_wine.suite` with tests/wine on PYTHONPATH (with
the test kit: from its folder, which holds the package).
"""

import re
import sys
import time
from pathlib import Path

from . import built_tools
from . import constants as K
from . import driver as D
from . import options
from .checks import Note, Unsettled, check_planted, check_setup, compare_run
from .fault_path_cases import CASES as FAULT_PATH_CASES
from .fault_path_cases import fault_path_cases
from .install import built_programs, install
from .machine import OutOfTime, machine_for
from .pe_image import PeImage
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
                                              K.DECOY, K.ERROR_REPORTING_PLAYER,
                                              *UNICODE_PLAYERS)}
    planted = {f"{K.INSTALL_DIR}\\{name}": args.planted
               for name in K.PLANTED_LIBRARIES}
    if prefix.wow64:
        players[K.SYSWOW64_PLAYER] = args.player
        players[K.PLAYER_64] = args.player64
    files = {path: data for case in table for path, data in case.files}
    install(prefix, {**programs, **players, **planted, **files},
            folders=(K.CLIPS, K.ODD_DIR, K.LOG_DIR))
    images = {name: PeImage(programs[K.program_path(name)])
              for name in (*K.PROGRAMS, K.FAULT_PROBE)}
    libraries = K.LIBRARY_DIR_WOW64 if prefix.wow64 else K.LIBRARY_DIR_32
    images.update({name: PeImage(prefix.host_path(f"{libraries}\\{name}"))
                   for name in K.REPORTED_LIBRARIES})
    return images


def case_lines(index, case):
    """The driver's lines of a case, and the files its run may write: the
    player's log and the record of a planted library that was loaded."""
    log = f"{K.LOG_DIR}\\case-{index}.txt"
    planted = f"{K.LOG_DIR}\\planted-{index}.txt"
    env = dict(case.env, VELNOK_PLAYER_LOG=log, **{K.PLANTED_RECORD: planted})
    lines = [D.mark(str(index)), *D.clean_player_keys()]
    lines += [D.regset(value) for value in case.registry]
    lines.append(D.run(case.command_line(),
                       app=case.app or K.program_path(case.program),
                       cwd=case.cwd, env=env, timeout=K.CASE_SECONDS))
    return lines, (log, planted)


def run_table(prefix, table, images):
    """Runs each case in a driver process of its own, with the limit of its
    own lines; yields (label, problems) of each as it ends, so that a run
    that is cut off has shown every case it finished."""
    for index, case in enumerate(table):
        lines, (log, planted) = case_lines(index, case)
        prefix.claim(log)
        prefix.claim(planted)
        reports, _ = prefix.script(lines)
        part = D.split_by_mark(reports).get(str(index))
        runs = D.split_runs(part or [])
        if not runs:
            yield case.label, [f"no report from the driver: {reports}"]
            continue
        records = D.read_player_log(prefix.host_path(log))
        yield case.label, (check_setup(case, part)
                           + compare_run(case, runs[0], records, images,
                                         prefix)
                           + check_planted(prefix.host_path(planted)))


def verdict(problems):
    """"ok", "FAIL" or "UNSETTLED": an `Unsettled` among the problems makes
    the others (an extra box, a run that did not end) the system's doing as
    much as the programs', so the case is unsettled, with all of them
    printed; a `Note` is printed but is no problem."""
    failures = [p for p in problems if not isinstance(p, Note)]
    if not failures:
        return "ok"
    if any(isinstance(p, Unsettled) for p in failures):
        return "UNSETTLED"
    return "FAIL"


def print_result(label, problems):
    """Prints a result as it ends, and flushes it at once; returns whether
    it passed (an unsettled case never does)."""
    kind = verdict(problems)
    print(f"{kind:<4}  {label}")
    for problem in problems:
        print(f"      {problem}")
    sys.stdout.flush()
    return kind == "ok"


def guarded(labels, results):
    """The results of one group, as they come; if the group stops on an
    error, each case it has not given a result yet fails with that error,
    and the suite goes on with the next group."""
    given = set()
    try:
        for label, problems in results:
            given.add(label)
            yield label, problems
    except OutOfTime as error:
        for label in [label for label in labels if label not in given]:
            yield label, [f"not run: {error}"]
    except Exception as error:  # noqa: BLE001 - one group's failure only
        text = f"stopped by {type(error).__name__}: {error}"
        left = [label for label in labels if label not in given]
        for label in left or ["(its group)"]:
            yield label, [text]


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
    parser = options.parser(__doc__, "Velnok.exe and Velnokw.exe")
    parser.add_argument("--only", metavar="PATTERN",
                        help="run only the cases whose label, "
                             "\"<group>: <name>\", this regular expression "
                             "is found in (letter case ignored); a pattern "
                             "that finds no case that runs on this machine "
                             "ends the run with exit status 1")
    parser.add_argument("--limit", type=int, metavar="SECONDS",
                        help="start no case after this many seconds (set it "
                             "below any limit that the run itself is under, "
                             "such as a CI step's, so that the count is "
                             "still printed); the cases not run fail")
    parser.add_argument("--player64",
                        help="the stand-in player built for 64-bit Windows; "
                             "needed on a 64-bit system")
    parser.add_argument("--probe", help="the test build of the program that "
                                        "faults on request")
    parser.add_argument("--debugger", help="the stand-in debugger that the "
                                           "fault-path cases register")
    parser.add_argument("--planted", help="the test library that the suite "
                                          "plants beside the programs, which "
                                          "must never be loaded")
    parser.add_argument("--windows-version",
                        help="the Windows version that the Wine prefix "
                             "reports (win7, win10)")
    args = options.finish(parser, "velnok-suite", built_tools.TOOLS,
                          optional=("player64",))
    args.arch = args.arch or "win32"
    if not args.restore and args.arch == "win64" and not args.player64:
        parser.error("--arch win64 needs --player64")
    return args


def groups(prefix, args, chosen):
    """Each group of cases that runs here, as (labels, results): the
    chosen cases' labels and their results, which the group makes as it
    is read."""
    table = [case for case in ALL if chosen(case.label)
             and (prefix.wow64 or not case.wow64_only)]
    found = []
    if table:
        found.append(([c.label for c in table], lambda images: run_table(
            prefix, table, images)))
    relay = [R.label(c) for c in R.TABLE if chosen(R.label(c))]
    if relay and prefix.relay_trace is None:
        found.append((relay, lambda images: relay_cases(prefix, images,
                                                        chosen)))
    unicode = [c.label for c in U.CASES if chosen(c.label)]
    if unicode:
        found.append((unicode, lambda images: unicode_cases(prefix, chosen)))
    faults = [c.case.label for c in FAULT_PATH_CASES if chosen(c.case.label)]
    if faults:
        found.append((faults, lambda images: fault_path_cases(
            prefix, args.debugger, images, chosen)))
    return table, found


def not_run_here(prefix, chosen):
    """What of the chosen cases this machine does not run, and why."""
    lines = []
    relay = sum(1 for c in R.TABLE if chosen(R.label(c)))
    if relay and prefix.relay_trace is not None:
        lines.append(f"{relay} relay trace cases not run: {prefix.relay_trace}")
    wide = sum(1 for c in ALL if chosen(c.label) and c.wow64_only)
    if wide and not prefix.wow64:
        lines.append(f"{wide} cases that need a 64-bit system not run")
    return lines


def labels():
    """The label of every case, of every kind."""
    return ([case.label for case in ALL] + [R.label(c) for c in R.TABLE]
            + [case.label for case in U.CASES]
            + [path_case.case.label for path_case in FAULT_PATH_CASES])


def main():
    args = arguments()
    if args.restore:
        return options.restore(args.work, args.restore_others)
    chosen = chooser(args.only)
    if not any(map(chosen, labels())):
        print(f"no case matches {args.only!r}")
        return 1
    started = time.monotonic()
    counts = {"ok": 0, "FAIL": 0, "UNSETTLED": 0}
    prefix = machine_for(args.on_windows, args.work, args.driver,
                         written_keys(ALL), arch=args.arch,
                         version=args.windows_version)
    if args.limit:
        prefix.deadline = started + args.limit
    table, found = groups(prefix, args, chosen)
    skipped = not_run_here(prefix, chosen)
    for line in skipped:
        print(line)
    if not found:
        print(f"no case that runs in a {prefix.describe()} matches "
              f"{args.only!r}")
        return 1
    with prefix:
        print(f"in a {prefix.describe()}, made in "
              f"{time.monotonic() - started:.1f} s")
        images = install_suite(prefix, args, table)
        for labels_of_group, results in found:
            for label, problems in guarded(labels_of_group,
                                           results(images)):
                print_result(label, problems)
                counts[verdict(problems)] += 1
    print(f"suite took {time.monotonic() - started:.1f} s")
    unsettled = counts["UNSETTLED"]
    print(f"{counts['ok']} passed, {counts['FAIL']} failed"
          + (f", {unsettled} unsettled" if unsettled else "")
          + "".join(f"; {line}" for line in skipped))
    return 0 if counts["FAIL"] == unsettled == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
