// Win32 layer: the System the program runs on, for the paths that cannot be
// handed one: the fault handler, and the C++ run-time's calls when memory
// runs out or a library call is misused. Includes no system header.
#pragma once

#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

// Set once, before the launch sequence starts.
void SetRunningSystem(System& system);

// The end for what cannot be reported: exit status 1. It waits for nothing
// and runs no library's clean-up, so it cannot hang on a lock the thread
// holds.
[[noreturn]] void EndAtOnce();

// The end of the program for a failure already offered to the system's
// filter: reported (the held key closed first), exit status 1. Before the
// system is set there is nothing to report with: it ends at once.
[[noreturn]] void EndWithOfferedFailure(const Failure& failure);

// The end of the program for a failure it raised itself where it cannot be
// passed up: offered to the system's filter at the raising code, then
// reported as above.
[[noreturn]] void EndWithProgramFailure(const Failure& failure);

}  // namespace velnok
