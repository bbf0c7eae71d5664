// Win32 layer: the one end of a failure that escapes the program, whatever
// it is (a fault of any code, exhausted memory, a misused library call, a
// failed registry read): first offered to the system's unhandled-exception
// filter, then the held registry key closed, the report shown and the
// program ended with exit status 1. When the filter declines the failure
// (a debugger wants it), the system has it, and the end is ready for the
// next one. Includes no system header.
//
// Everything the end needs is made before the launch sequence runs: the
// fiber that it reports from, with its stack committed; a reserve of
// address space, given back as soon as a failure arrives, before the
// filter, so that the filter (which may start a debugger) and the
// user-interface library find room when all else is taken; and the
// floating-point state the program starts with, set again before any
// library code runs. Nothing is allocated at the failure in order to get
// going.
//
// A fault while a failure is being ended (in the filter, the module lookup,
// the box) is caught by the end's own handler frame: it closes the key if
// it still can and ends the process at once with exit status 1.
#pragma once

#include "rtl/failure.h"
#include "rtl/system.h"

struct _EXCEPTION_RECORD;
struct _CONTEXT;

namespace velnok {

// Once, before the launch sequence: the end reports through `system`.
void PrepareFailureEnd(System& system);

// The end of a failure that the program raised where it cannot travel up:
// offered at the code that raised it, then reported as above.
[[noreturn]] void EndWithFailure(const Failure& failure);

// The end of an exception that reached the program's outermost handler.
// Returns only when the filter declines it.
void EndWithException(const _EXCEPTION_RECORD& record, const _CONTEXT& context);

// Whether the exception is a failure that the filter declined, raised
// again so that the system carries on with it: nothing of the program's
// handles it then.
bool IsDeclinedFailure(const _EXCEPTION_RECORD& record);

// The end for what cannot be reported: the held key closed if it still can
// be, exit status 1. It waits for nothing and runs no library's clean-up,
// so it cannot hang on a lock the thread holds.
[[noreturn]] void EndAtOnce();

}  // namespace velnok
