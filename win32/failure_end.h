// Win32 layer: carries out the end of every failure that escapes the
// program (a fault of any code, exhausted memory, a misused library call, a
// failed registry read), as rtl/failure_end.h tells it and decides it:
// a switch to a reporting fiber, an unwind back to the steps' retry point, a
// run below the outermost handler frame, an end at once. Includes no system
// header.
//
// What start-up prepares, so that nothing is allocated at the failure in
// order to get going, each the largest that can be had (less when memory is
// short):
//   - the report fiber and the spare fiber, each with its stack committed:
//     the end runs there, on the same thread (which keeps the locks it
//     holds, the loader's or a heap's), on a stack fresh whatever is left of
//     the failing one;
//   - a reserve of address space, given back as soon as a failure arrives,
//     so that the filter (which may start a debugger) and the user-interface
//     library find room when all else is taken;
//   - room on the main thread's stack that the system keeps for the handler
//     of a stack overflow there (SetThreadStackGuarantee);
//   - the floating-point state the program starts with, set again before
//     any library code of the end runs;
//   - the program's own file name, which the plain report names.
#pragma once

#include "rtl/failure.h"
#include "rtl/system.h"

struct _EXCEPTION_RECORD;
struct _CONTEXT;

namespace velnok {

class FaultHandler;

// Once, before the launch sequence, inside the program's outermost handler
// frame: the end reports through `system` and `failures`, and goes on below
// `outermost` when no other stack is left.
void PrepareFailureEnd(System& system, FailureSystem& failures, const FaultHandler& outermost);

// The end of a failure that the program raised where it cannot travel up:
// offered at the code that raised it, then reported.
[[noreturn]] void EndWithFailure(const Failure& failure);

// What the program's outermost handler frame (win32/fault_handler.h) and
// the end's own frames are given. Returns only when the exception is the
// system's: declined by the filter, or a declined failure raised again.
void ReceiveException(const _EXCEPTION_RECORD& record, const _CONTEXT& context);

// "End at once": the held key closed if it still can be, exit status 1. It
// waits for nothing and runs no library's clean-up, so it cannot hang on a
// lock the thread holds.
[[noreturn]] void EndAtOnce();

// The registers of the code that calls this, as the system's filter is
// given them for a failure the program raised (win32/caller_context.cpp).
void CaptureCallerContext(_CONTEXT& context);

}  // namespace velnok
