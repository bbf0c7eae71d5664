"""A test build of the program that faults inside its registry read, with
the key open: the fault is reported with its own class and message, and
the key is closed first. A fault inside a system library cannot be
unwound, nor can the stack probe that overflows the stack; they are
reported where they arose, and the probe's caption tells that the key was
still open."""

from ..case import Case, FailureReport, failure_report
from ..constants import FAULT_PROBE, KEY_OPEN_CAPTION

WRITE = (rb"Access violation at address [0-9A-F]{8}\. "
         rb"Write of address [0-9A-F]{8}\.")


def _fault(name, argument, report, caption=None):
    expect = (failure_report(report, caption) if caption
              else failure_report(report))
    return Case("faults", name, b" " + argument, expect, program=FAULT_PROBE)


CASES = [
    _fault("an access violation is unwound and reported", b"write",
           FailureReport(b"EAccessViolation", WRITE)),
    _fault("a division by zero is unwound and reported", b"divide",
           FailureReport(b"EDivByZero", rb"Division by zero\.")),
    _fault("a stack overflow is reported from a fresh stack", b"overflow",
           FailureReport(b"EStackOverflow", rb"Stack overflow\."),
           KEY_OPEN_CAPTION),
    _fault("a fault in a system library is reported in place", b"outside",
           FailureReport(b"EAccessViolation", WRITE, module=b"msvcrt.dll"),
           KEY_OPEN_CAPTION),
]
