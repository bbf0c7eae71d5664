// Win32 layer: the entry of each program: its variant, run on the real
// system, with the failure's end prepared and the outermost handler frame
// in place.
#pragma once

#include "launcher/launch_variant.h"
#include "rtl/system.h"

namespace velnok {

// Runs the program and ends the process; returns only if ending it failed.
int EnterProgram(const LaunchVariant& variant);

// The same on given systems: the test builds wrap the real ones.
int EnterProgramOn(System& system, FailureSystem& failures, const LaunchVariant& variant);

}  // namespace velnok
