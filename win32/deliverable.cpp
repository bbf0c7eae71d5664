// Win32 layer: the program's entry on the real system.
#include "win32/deliverable.h"

#include <windows.h>

#include "launcher/launch_sequence.h"
#include "win32/fault_frame.h"
#include "win32/win32_system.h"

namespace velnok {

int RunDeliverableOn(System& system, const LaunchVariant& variant) {
  // The C run-time installs a filter of its own; failures are offered to
  // the system's filter alone.
  SetUnhandledExceptionFilter(nullptr);
  FaultFrame frame(system);
  return static_cast<int>(RunProgram(system, variant));
}

int RunDeliverable(const LaunchVariant& variant) {
  Win32System system;
  return RunDeliverableOn(system, variant);
}

}  // namespace velnok
