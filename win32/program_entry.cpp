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

int EnterProgramOn(System& system, FailureSystem& failures, const LaunchVariant& variant) {
  LimitLibrarySearchToSystemFolder();
  const FaultHandler outermost(&ReceiveException);
  PrepareFailureEnd(system, failures, outermost);
  return static_cast<int>(RunProgram(system, variant, Run));
}

int EnterProgram(const LaunchVariant& variant) {
  Win32System system;
  Win32FailureSystem failures;
  return EnterProgramOn(system, failures, variant);
}

}  // namespace velnok
