"""Comparing what a run showed and what the player recorded with what its
case expects. Each check returns a list of problems, empty when all is
well. Module names and paths are compared as Windows compares them, in any
case of letters: Windows spells KERNELBASE.dll and SysWOW64 so, Wine
kernelbase.dll and syswow64."""

import re

from . import constants as K
from .case import FailureReport, StartFailure
from .pe_image import function_at



class Note(str):
    """A line that a result prints which is no failure: what a run showed
    where this machine's answer is not known beforehand."""


class Unsettled(str):
    """A problem that says the system stepped into a run (its error
    reporting joined the program's processes): what the run showed is not
    the programs' alone, so the case is neither passed nor failed, but
    unsettled, which is never a pass."""


def error_reporting_problems(expect, result):
    """The system's error reporting among a run's processes: unsettled,
    with what was seen, unless the case expects it (the harness's own
    check that the driver sees it)."""
    seen = result.error_reporting
    if expect.error_reporting:
        problems = [] if seen else ["no process of error reporting seen, "
                                    "expected one"]
        if result.processes != 1:
            problems.append(f"{result.processes} processes counted, "
                            "expected the program alone")
        return problems
    if not seen:
        return []
    return [Unsettled(f"the system's error reporting joined the run "
                      f"({', '.join(seen)}); the run showed boxes "
                      f"{result.boxes}, exit status {result.status}")]


_REPORT = re.compile(rb"Exception (\w+) in module (.*) at ([0-9A-F]{8})\.\n"
                     rb"(.*)", re.S)


def check_raising_function(report, offset, program, images):
    """The function that holds a report's offset against its record."""
    if report.module is None:
        functions = images[program].coff_functions()
    else:
        functions = images[report.module.decode()].exported_functions()
    holder = function_at(functions, offset)
    if holder is None or not re.fullmatch(report.function, holder):
        return [f"offset {offset:08X} lies in {holder}, not in a function "
                f"matching {report.function!r}"]
    return []


def check_offset(report, offset, program, images):
    if report.offset is not None:
        if offset != report.offset:
            return [f"offset {offset:08X}, expected {report.offset:08X}"]
        return []
    image = images[program]
    if report.plain:
        offset -= image.image_base
    if report.module is None and not image.is_code(offset):
        return [f"offset {offset:08X} lies in no code section of "
                f"{program}.exe (image size {image.size_of_image:#x})"]
    if report.function is not None:
        return check_raising_function(report, offset, program, images)
    return []


def check_report(report, text, program, images):
    """A failure report's text against its record and the built images of
    the program that ran and of the system libraries."""
    match = _REPORT.fullmatch(text)
    if not match or match.group(1) != report.class_name:
        return [f"text {text!r} is not a {report.class_name.decode()} report"]
    _, module, offset, message = match.groups()
    own_module = f"{program}.exe".encode()
    wanted_module = report.module or own_module
    problems = []
    if module.lower() != wanted_module.lower():
        problems.append(f"module {module!r}, not {wanted_module!r}")
    else:
        problems += check_offset(report, int(offset, 16), program, images)
    if not re.fullmatch(report.message, message):
        problems.append(f"message {message!r} does not match "
                        f"{report.message!r}")
    return problems


def start_failure_texts(failure, machine):
    """The texts that a StartFailure may have on this machine."""
    codes = machine.folder_missing_errors if failure.folder_missing \
        else (failure.code,)
    return [K.START_FAILED + machine.system_message(code) for code in codes]


def compare_boxes(case, got, images, machine):
    """`machine` gives the system's text for an error code."""
    expected = [(caption, start_failure_texts(text, machine)
                 if isinstance(text, StartFailure) else text)
                for caption, text in case.expect.boxes]
    problems = []
    if len(expected) != len(got):
        problems.append(f"{len(got)} boxes, expected {len(expected)}")
    for i, ((caption, text), (got_caption, got_text)) in enumerate(
            zip(expected, got)):
        if got_caption != caption:
            problems.append(f"box {i} caption {got_caption!r}, "
                            f"expected {caption!r}")
        if isinstance(text, FailureReport):
            problems += [f"box {i} {p}" for p in check_report(
                text, got_text, case.program, images)]
        elif isinstance(text, list):
            if got_text not in text:
                problems.append(f"box {i} text {got_text!r}\n"
                                f"      expected one of {text!r}")
        elif got_text != text:
            problems.append(f"box {i} text {got_text!r}\n"
                            f"      expected {text!r}")
    for extra in got[len(expected):]:
        problems.append(f"extra box {extra!r}")
    return problems


# The fields of the player's record that hold a path of a file that
# exists, which Windows compares in any case of letters.
_PATH_FIELDS = ("module",)
# The error mode a program that Explorer starts runs with.
DEFAULT_ERROR_MODE = 0


def _same(field, got, want):
    if field in _PATH_FIELDS:
        return got.lower() == want.lower()
    return got == want


def compare_record(records, wanted):
    """The player's records against one start: `wanted` lists (what, field
    of the record, expected value); an expected None is not compared. The
    player must have been started with the default error mode, as by
    Explorer: the driver starts the programs so, and they hand theirs on."""
    if len(records) != 1:
        return [f"player started {len(records)} times, expected once"]
    problems = []
    for what, field, want in [*wanted, ("error mode", "error_mode",
                                        DEFAULT_ERROR_MODE)]:
        got = records[0][field]
        if want is not None and not _same(field, got, want):
            problems.append(f"player {what} {got!r}\n"
                            f"      expected {want!r}")
    return problems


def compare_player(expect, records):
    if expect.player is None:
        return [f"player started: {r['cmdline']!r}" for r in records]
    unicode = expect.unicode
    if unicode is None:
        unicode = expect.player.decode("cp1252")
    return compare_record(records, [
        ("command line", "cmdline", expect.player),
        ("Unicode command line", "cmdline_w", unicode),
        ("arguments", "argv", expect.argv),
        ("program", "module", expect.module),
        ("current directory", "cwd", expect.cwd),
        ("VELNOK_PROBE", "probe", expect.probe)])


def compare_run(case, result, records, images, machine):
    problems = []
    if result.timed_out or result.status is None:
        problems.append(f"run did not end: {result.end}")
    problems += compare_boxes(case, result.boxes, images, machine)
    if result.status != case.expect.status:
        problems.append(f"exit status {result.status}, "
                        f"expected {case.expect.status}")
    if case.expect.player is None and (result.processes or 0) > 1:
        problems.append(f"{result.processes - 1} processes started")
    problems += error_reporting_problems(case.expect, result)
    return problems + compare_player(case.expect, records)


def check_planted(record):
    """No library planted beside the program was loaded: each that was
    wrote its path to the run's record."""
    if record.is_file() and record.read_bytes():
        loaded = sorted(set(record.read_bytes().decode("cp1252").splitlines()))
        return [f"a library planted beside the program was loaded: {loaded}"]
    return []


def check_setup(case, reports):
    """The values read back must be the bytes the case wrote."""
    values = [r for r in reports if r["report"] == "value"]
    problems = []
    for value, got in zip(case.registry, values):
        if (got["rc"], got["type"], got["data"]) != (0, value.type,
                                                     value.data.hex()):
            problems.append(f"set-up: value {value.name!r} reads back {got}")
    errors = [r for r in reports if r["report"] == "error"]
    return problems + [f"driver: {e}" for e in errors]
