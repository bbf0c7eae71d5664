"""A test build of the program that faults inside its registry read, with
the key open, in every way the program may meet: in its own code, in static
library code of its image, in the C run-time, through a null pointer, by
overflowing its stack with small or large frames, while holding the loader
lock or the heap's lock, by asking for more memory than there is, by
exceptions that are no errors of the system (a breakpoint, a guard page, a
software exception), and with an x87 exception pending. Each is reported
with its own class and message, at the function that raised it (read from
the probe's symbols, or the library's exports), after the key is closed
(the probe's caption would say otherwise), with exit status 1, and the run
ends (each run is bounded). The cases that need a debugger, or end with no
box, are in fault_path_cases."""

from ..case import Case, FailureReport, failure_report
from ..constants import FAULT_PROBE

HEX = rb"[0-9A-F]{8}"
WRITE = rb"Access violation at address " + HEX + rb"\. Write of address " \
    + HEX + rb"\."
NULL_CALL = (rb"Access violation at address 00000000\. "
             rb"Execution of address 00000000\.")
DIV_BY_ZERO = rb"Division by zero\."
OVERFLOW = rb"Stack overflow\."
OUT_OF_MEMORY = rb"Out of memory\."


def external(code):
    return rb"External exception " + code + rb"\."


def _fault(name, argument, class_name, message, function, **report):
    return Case("faults", name, b" " + argument,
                failure_report(FailureReport(class_name, message,
                                             function=function, **report)),
                program=FAULT_PROBE)


CASES = [
    _fault("an access violation in the program's code", b"write",
           b"EAccessViolation", WRITE, "_ProbeWrite"),
    _fault("a division by zero", b"divide",
           b"EDivByZero", DIV_BY_ZERO, "_ProbeDivide"),
    # An address in no module's image is given as it is, against the
    # program's own name: never as a wrapped distance from the program.
    Case("faults", "a call through a null pointer, at address 0",
         b" null", failure_report(FailureReport(
             b"EAccessViolation", NULL_CALL, offset=0)),
         program=FAULT_PROBE),
    _fault("an access violation inside the C run-time", b"outside",
           b"EAccessViolation", WRITE, "memset", module=b"msvcrt.dll"),
    _fault("a stack overflow in small frames", b"overflow",
           b"EStackOverflow", OVERFLOW, "_ProbeRecurseSmall"),
    # Frames larger than a page are touched page by page by the stack
    # probe, which is where the overflow strikes.
    _fault("a stack overflow in frames larger than a page", b"overflow-large",
           b"EStackOverflow", OVERFLOW, "___chkstk_ms"),
    # Static library code of the program's own image, built without the
    # program's options.
    _fault("a division by zero inside libgcc", b"library",
           b"EDivByZero", DIV_BY_ZERO, "___u?divdi3"),
    _fault("an access violation in the C run-time, the loader lock held",
           b"loader-lock", b"EAccessViolation", WRITE, "memset",
           module=b"msvcrt.dll"),
    _fault("an access violation in the C run-time, the heap's lock held",
           b"heap-lock", b"EAccessViolation", WRITE, "memset",
           module=b"msvcrt.dll"),
    _fault("a stack overflow while holding the loader lock",
           b"loader-overflow", b"EStackOverflow", OVERFLOW,
           "_ProbeRecurseSmall"),
    _fault("operator new asked for more memory than there is", b"memory",
           b"EOutOfMemory", OUT_OF_MEMORY, "_ProbeAskTooMuch"),
    # The string's own code asks for the memory.
    _fault("a text grown beyond the memory there is", b"text",
           b"EOutOfMemory", OUT_OF_MEMORY, r"__ZNSt7__cxx1112basic_string.*"),
    # Whatever its code, an exception that nothing else handled is reported.
    _fault("a breakpoint", b"breakpoint", b"EExternalException",
           external(b"80000003"), "_ProbeBreakpoint"),
    _fault("a read of a guard page", b"guard-page", b"EExternalException",
           external(b"80000001"), "_ProbeGuardPage"),
    # Raised by the system's RaiseException, which the report names.
    Case("faults", "a software exception", b" software",
         failure_report(FailureReport(b"EExternalException",
                                      external(b"E0001234"),
                                      module=b"kernelbase.dll")),
         program=FAULT_PROBE),
    # The exception stays pending while it is handled: the report's own
    # floating-point code would raise it again, or trip over the unmasked
    # ones.
    _fault("an x87 exception pending, all floating-point exceptions unmasked",
           b"float-pending", b"EZeroDivide", rb"Floating point division by zero\.",
           "_ProbeFloatPending"),
]
