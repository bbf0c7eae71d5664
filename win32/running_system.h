// Win32 layer: the System the program runs on, for the paths that cannot be
// handed one: the fault handler, and the C++ run-time's calls when memory
// runs out or a library call is misused. Includes no system header.
#pragma once

#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

// Set once, before the launch sequence starts.
void SetRunningSystem(System& system);

// Null until it is set (while static constructors run).
System* RunningSystem();

// The end of the program for a failure it raised itself where it cannot be
// passed up: offered to the system's filter at the raising code, then
// reported (the held key closed first), exit status 1.
[[noreturn]] void EndWithProgramFailure(const Failure& failure);

}  // namespace velnok
