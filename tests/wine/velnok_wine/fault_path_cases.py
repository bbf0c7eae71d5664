"""Fault-probe cases that need more of a run than its boxes and its exit
status: a debugger registered for the system's unhandled-exception filter,
and the probe's own record of the player's key.

The debugger is a stand-in of the suite's own (tests/wine/
stand_in_debugger.cpp), registered under AeDebug for these runs only, with
the case's mode and log on its command line. It records how the filter
started it, and attaches or not as the case asks: attached, it makes the
filter decline the fault, and detaches again when the probe says so. A run that ends without a box
tells whether the key was closed by the probe's log."""

import json
from dataclasses import dataclass
from typing import Optional

from . import constants as K
from . import driver as D
from .case import Case, FailureReport, Outcome, failure_report
from .checks import (Note, check_setup, compare_player, compare_run,
                     error_reporting_problems)
from .install import install
from .tables.ends import WRONG_TYPE
from .tables.faults import DIV_BY_ZERO, OVERFLOW, WRITE, external

DEBUGGER = r"C:\tools\stand_in_debugger.exe"


@dataclass(frozen=True)
class Started:
    """One start of the stand-in debugger, as it recorded it."""
    attached: bool = False
    detached: bool = False


@dataclass
class PathCase:
    case: Case
    mode: str = "none"           # "attach" or "none"
    debugger: tuple = ()         # the starts expected, in order
    key_closes: Optional[int] = None  # "closed" lines in the probe's log
    # Why Windows' boxes for this case are not known before a run there:
    # its boxes are then printed, not compared (see unsettled_boxes).
    unsettled_on_windows: str = ""


def _case(name, tail, expect, registry=None, **fields):
    extra = {} if registry is None else {"registry": registry}
    return PathCase(Case("fault path", name, tail, expect,
                         program=K.FAULT_PROBE, **extra), **fields)


NO_BOX = Outcome([], 1)
EXHAUSTED = ("with all memory taken, Windows is expected to show the "
             "failure report; not yet seen")
# The probe grows the stack to its last guard page by Wine's rule of where
# growth stops; Windows has its own, and the room its fault delivery takes
# differs too.
LITTLE_STACK = ("the stack grown to its last guard page by Wine's rule; "
                "where Windows stops it is known only from a run there")


def _write_report(plain=False):
    """The report of the probe's access violation in its own code."""
    return failure_report(FailureReport(b"EAccessViolation", WRITE,
                                        function="_ProbeWrite", plain=plain))

CASES = [
    # The filter comes first, whatever the code: the debugger it starts is
    # the proof.
    _case("a breakpoint is offered to the filter first", b" breakpoint",
          failure_report(FailureReport(b"EExternalException",
                                       external(b"80000003"),
                                       function="_ProbeBreakpoint")),
          debugger=(Started(),)),
    # With all memory taken, the filter still starts its debugger on what
    # the program set aside, and the key is closed. Wine shows no box here:
    # the system libraries that the box needs find their own addresses
    # taken, and Wine's user32 does not start when it is moved elsewhere
    # (its start-up calls address 0). Windows moves its libraries as a
    # matter of course, so there the report's box is expected; whether it
    # shows is known only from a run there.
    _case("all memory taken, then a fault: offered, the key closed",
          b" exhausted-write", NO_BOX, debugger=(Started(),), key_closes=1,
          unsettled_on_windows=EXHAUSTED),
    _case("all memory taken, then operator new: offered, the key closed",
          b" exhausted-new", NO_BOX, debugger=(Started(),), key_closes=1,
          unsettled_on_windows=EXHAUSTED),
    # The debugger takes the overflow; the program then goes on and faults
    # again with its stack all but used up: that fault is offered afresh
    # (the system starts its debugger once) and reported.
    _case("a declined stack overflow, then a second fault", b" declined",
          failure_report(FailureReport(b"EDivByZero", DIV_BY_ZERO,
                                       function="_ProbeDivide")),
          mode="attach", debugger=(Started(attached=True, detached=True),)),
    # A fault while a failure is being ended: the first failure is still
    # reported, the key closed, with what is left. A filter that faults (the
    # top-level filter that the system's filter calls before it would start
    # a debugger), one whose code is gone, one that overflows the stack: the
    # filter is given up, the report is whole.
    _case("a fault inside the filter, the key still open",
          b" write filter-faults", _write_report(), key_closes=1),
    _case("a top-level filter whose code is gone",
          b" write filter-gone", _write_report(), key_closes=1),
    _case("a stack overflow inside the filter",
          b" write filter-overflows", _write_report(), key_closes=1),
    # A fault in the report's module lookup: the report in its plain form,
    # the address against the program's own name.
    _case("a fault in the report's module lookup, after a stack overflow",
          b" overflow lookup-faults",
          failure_report(FailureReport(b"EStackOverflow", OVERFLOW, plain=True,
                                       function="_ProbeRecurseSmall")),
          debugger=(Started(),), key_closes=1),
    _case("a stack overflow inside the report's module lookup",
          b" write lookup-overflows", _write_report(plain=True),
          debugger=(Started(),), key_closes=1),
    # A registry failure whose filter faults still travels up, and is
    # reported as itself.
    _case("a fault inside the filter offered a registry failure",
          b" none filter-faults",
          failure_report(FailureReport(b"ERegistryException",
                                       rb"Invalid data type for ''\.")),
          registry=WRONG_TYPE, key_closes=1),
    # The report of a failed registry read comes after the key is closed.
    _case("a fault in the module lookup of a registry failure's report",
          b" none lookup-faults",
          failure_report(FailureReport(b"ERegistryException",
                                       rb"Invalid data type for ''\.",
                                       plain=True)),
          registry=WRONG_TYPE, debugger=(Started(),), key_closes=1),
    # With no fiber to end a failure on, an overflow is ended on what the
    # system keeps of the main thread's stack.
    _case("start-up makes no fiber, then a stack overflow",
          b" overflow no-fiber",
          failure_report(FailureReport(b"EStackOverflow", OVERFLOW,
                                       function="_ProbeRecurseSmall")),
          debugger=(Started(),), key_closes=1),
    # An overflow during the end with no reporting fiber left goes on below
    # the outermost handler frame of the main thread's stack, as a first
    # overflow does: both fibers spent, one only, or none made.
    _case("the filter overflows, then the module lookup on the spare fiber",
          b" write filter-overflows lookup-overflows",
          _write_report(plain=True), key_closes=1),
    _case("no fiber, then an overflow in the module lookup",
          b" write no-fiber lookup-overflows", _write_report(plain=True),
          debugger=(Started(),), key_closes=1),
    _case("no fiber, then an overflow in the filter",
          b" write no-fiber filter-overflows", _write_report(), key_closes=1),
    _case("one fiber only, then an overflow in the module lookup",
          b" write one-fiber lookup-overflows", _write_report(plain=True),
          debugger=(Started(),), key_closes=1),
    _case("one fiber only, then an overflow in the filter",
          b" write one-fiber filter-overflows", _write_report(), key_closes=1),
    # A box that overflows is written and shown again on the spare fiber.
    _case("the box overflows: shown again on the spare fiber",
          b" write box-overflows", _write_report(),
          debugger=(Started(),), key_closes=1),
    # A RegCloseKey that faults before it closes leaves the key held: the
    # end closes it, after the read's own close faulted, or tries its own
    # close once more.
    _case("RegCloseKey faults after the read: the end closes the key",
          b" none close-faults", _write_report(),
          debugger=(Started(),), key_closes=1),
    _case("RegCloseKey faults during the end: tried once more",
          b" write close-faults", _write_report(),
          debugger=(Started(),), key_closes=1),
    # The first failure is the one reported, however little stack it left:
    # the handler builds nothing on that stack.
    *[_case(f"an access violation with {left:,} bytes of stack left",
            f" left-{left}".encode(), _write_report(),
            debugger=(Started(),), key_closes=1,
            unsettled_on_windows=LITTLE_STACK)
      for left in (1536, 1600, 2048)],
    # With 1,408 bytes left (counted at the faulting instruction), Wine
    # cannot deliver the fault: its own delivery of it overflows the stack,
    # and that overflow, in ntdll, is the failure the program receives and
    # reports. Windows delivers a fault with less room; a run there tells.
    _case("an access violation with 1,408 bytes of stack left: Wine's own "
          "overflow", b" left-1408",
          failure_report(FailureReport(b"EStackOverflow", OVERFLOW,
                                       module=b"ntdll.dll")),
          debugger=(Started(),), key_closes=1,
          unsettled_on_windows=LITTLE_STACK),
]


def _aedebug(command):
    """The debugger that the filter starts at once, without asking."""
    return [D.regset(D.Value(K.AEDEBUG_KEY, name, K.REG_SZ, D.sz(data)))
            for name, data in (("Debugger", command), ("Auto", "1"))]


def _logs(index):
    return {what: f"{K.LOG_DIR}\\{what}-path-{index}.txt"
            for what in ("player", "debugger", "probe")}


def _lines(index, path_case, logs):
    case = path_case.case
    env = {"VELNOK_PLAYER_LOG": logs["player"],
           "VELNOK_PROBE_LOG": logs["probe"]}
    debugger = f'"{DEBUGGER}" {path_case.mode} {logs["debugger"]} %ld %ld'
    return [D.mark(str(index)), *D.clean_player_keys(),
            *[D.regset(value) for value in case.registry], *_aedebug(debugger),
            D.run(case.command_line(), app=K.program_path(case.program),
                  cwd=case.cwd, env=env, timeout=K.CASE_SECONDS)]


def _read(prefix, win_path):
    path = prefix.host_path(win_path)
    return path.read_text(encoding="ascii") if path.exists() else ""


def _debugger_problems(expected, text):
    starts = [json.loads(line) for line in text.splitlines() if line]
    if len(starts) != len(expected):
        return [f"debugger started {len(starts)} times, expected "
                f"{len(expected)}: {starts}"]
    problems = []
    for got, want in zip(starts, expected):
        args = got["args"][2:]
        if len(args) != 2 or not all(a.isdigit() and int(a) for a in args):
            problems.append(f"debugger arguments {args}: not a process id "
                            f"and an event")
        wanted = {"attached": want.attached, "signalled": True,
                  "detached": want.detached}
        for field, value in wanted.items():
            if got[field] != value:
                problems.append(f"debugger {field} {got[field]}, "
                                f"expected {value}")
    return problems


def _key_problems(expected, text):
    if expected is None:
        return []
    closes = text.splitlines().count("closed")
    if closes != expected:
        return [f"key closed {closes} times, expected {expected}"]
    return []


def unsettled_boxes(path_case, run, records, prefix):
    """On Windows, for a case whose boxes there are not known: what it
    showed, as a note, and only what is wrong on any system as problems
    (boxes other than the failure report, an exit status other than the
    program's own, such as a raw exception code). Elsewhere None: the
    case's boxes are compared."""
    if prefix.kind != "windows" or not path_case.unsettled_on_windows:
        return None
    problems = [Note(f"{path_case.unsettled_on_windows}; showed {run.boxes}")]
    problems += [f"box {caption!r} is not a failure report"
                 for caption, _ in run.boxes if caption != K.FAILURE_CAPTION]
    if run.timed_out or run.status is None:
        problems.append(f"run did not end: {run.end}")
    elif run.status != path_case.case.expect.status:
        problems.append(f"exit status {run.status:#x}, expected "
                        f"{path_case.case.expect.status}")
    return problems + compare_player(path_case.case.expect, records)


def fault_path_cases(prefix, debugger, images, chosen=lambda label: True):
    """Runs every chosen case (by its label) with the stand-in debugger
    (a host path) registered, each in a driver process of its own, then
    puts back the suite's own setting of no debugger; yields (label,
    problems) of each as it ends."""
    cases = [c for c in CASES if chosen(c.case.label)]
    if not cases:
        return
    install(prefix, {DEBUGGER: debugger})
    try:
        for index, path_case in enumerate(cases):
            yield path_case.case.label, _run_case(prefix, index, path_case,
                                                  images)
    finally:
        prefix.set_no_debugger()


def _run_case(prefix, index, path_case, images):
    case = path_case.case
    logs = _logs(index)
    reports, _ = prefix.script(_lines(index, path_case, logs))
    part = D.split_by_mark(reports).get(str(index), [])
    runs = D.split_runs(part)
    if not runs:
        return [f"no report from the driver: {reports}"]
    records = D.read_player_log(prefix.host_path(logs["player"]))
    # The debugger the filter starts runs among the program's processes.
    started = f"{len(path_case.debugger)} processes started"
    run_problems = unsettled_boxes(path_case, runs[0], records, prefix)
    if run_problems is None:
        run_problems = [p for p in compare_run(case, runs[0], records,
                                               images, prefix)
                        if p != started]
    else:
        run_problems += error_reporting_problems(case.expect, runs[0])
    return (check_setup(case, part) + run_problems
            + _debugger_problems(path_case.debugger,
                                 _read(prefix, logs["debugger"]))
            + _key_problems(path_case.key_closes,
                            _read(prefix, logs["probe"])))
