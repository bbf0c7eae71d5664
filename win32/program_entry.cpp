// Win32 layer: the program's entry on the real system.
#include "win32/program_entry.h"

#include "launcher/launch_sequence.h"
#include "win32/failure_end.h"
#include "win32/fault_handler.h"
#include "win32/library_search.h"
#include "win32/win32_system.h"

namespace velnok {
namespace {

// The process's one run.
constinit ProgramState Run;

}  // namespace

int EnterProgramOn(System& system, const LaunchVariant& variant) {
  LimitLibrarySearchToSystemFolder();
  PrepareFailureEnd(system);
  const FaultHandler faults(&ReceiveException);
  return static_cast<int>(RunProgram(system, variant, Run));
}

int EnterProgram(const LaunchVariant& variant) {
  Win32System system;
  return EnterProgramOn(system, variant);
}

}  // namespace velnok
