// Win32 layer: the machinery that brings every failure escaping the program
// to its end (rtl/failure_end.h), whatever it is (a fault of any code,
// exhausted memory, a misused library call, a failed registry read) and
// whatever state the process is in. Includes no system header.
//
// What start-up prepares, so that nothing is allocated at the failure in
// order to get going, each the largest that can be had (less when memory
// is short):
//   - the reporting fiber, with its stack committed: the end runs there,
//     on the same thread (which keeps the locks it holds, the loader's or a
//     heap's), on a stack fresh whatever is left of the failing one;
//   - the spare fiber, the same: the end goes on there after a stack
//     overflow during it;
//   - a reserve of address space, given back as soon as a failure arrives,
//     so that the filter (which may start a debugger) and the user-interface
//     library find room when all else is taken;
//   - room on the main thread's stack that the system keeps for the handler
//     of a stack overflow there. When start-up could make no fiber, the end
//     runs on the main thread's own stack; after an overflow there, on the
//     part of it that the program's frames held, from the outermost handler
//     frame down (the program does not go on after it);
//   - the floating-point state the program starts with, set again before
//     any library code of the end runs;
//   - the program's own file name, which the plain report names.
//
// The end, in order:
//   1. the failure recorded (its phase "arriving"), the reserve given back,
//      the floating-point state set again; then the move to the reporting
//      fiber;
//   2. the failure offered to the system's unhandled-exception filter. When
//      the filter declines it (a debugger wants it), the system has it, the
//      reserve is made again and the end is ready for the next failure; a
//      failed registry read that the filter leaves to the program travels
//      up as a value, and the launch sequence ends it with the same steps;
//   3. the held key closed, the report written and shown, the process ended
//      with exit status 1 (rtl/failure_end.h).
// A fault during the end is caught by the end's own handler frame, which
// goes on from what the record of the failure says:
//   - in the filter: the first failure is reported, the filter not called
//     again;
//   - in the module lookup or the report's text: the report is written
//     again in its plain form (the address against the program's own name);
//   - a stack overflow in either: the same, on the spare fiber;
//   - in the box, or in the end of the process: the held key closed if it
//     still can be, the process ended at once with exit status 1.
#pragma once

#include "rtl/failure.h"
#include "rtl/system.h"

struct _EXCEPTION_RECORD;
struct _CONTEXT;

namespace velnok {

class FaultHandler;

// Once, before the launch sequence: the end reports through `system`.
void PrepareFailureEnd(System& system);

// The end of a failure that the program raised where it cannot travel up:
// offered at the code that raised it, then reported as above.
[[noreturn]] void EndWithFailure(const Failure& failure);

// What the program's outermost handler frame (win32/fault_handler.h) and
// the end's own frames are given. Returns only when the exception is the
// system's: declined by the filter, or a declined failure raised again.
void ReceiveException(const _EXCEPTION_RECORD& record, const _CONTEXT& context,
                      const FaultHandler& frame);

// The end for what cannot be reported: the held key closed if it still can
// be, exit status 1. It waits for nothing and runs no library's clean-up,
// so it cannot hang on a lock the thread holds.
[[noreturn]] void EndAtOnce();

}  // namespace velnok
