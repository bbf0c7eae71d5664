// The entry of each program: its variant, run on the real system.
#pragma once

#include "launcher/launch_variant.h"
#include "rtl/system.h"

namespace velnok {

// Runs the program and ends the process; returns only if ending it failed.
int RunDeliverable(const LaunchVariant& variant);

// The same on a given system: the test builds wrap the real one.
int RunDeliverableOn(System& system, const LaunchVariant& variant);

}  // namespace velnok
