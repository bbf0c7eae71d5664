// Win32 layer: the program's entry on the real system.
#include "win32/deliverable.h"

#include "launcher/launch_sequence.h"
#include "win32/fault_handler.h"
#include "win32/running_system.h"
#include "win32/win32_system.h"

namespace velnok {

int RunDeliverableOn(System& system, const LaunchVariant& variant) {
  SetRunningSystem(system);
  FaultHandler faults;
  return static_cast<int>(RunProgram(system, variant));
}

int RunDeliverable(const LaunchVariant& variant) {
  Win32System system;
  return RunDeliverableOn(system, variant);
}

}  // namespace velnok
