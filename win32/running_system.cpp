// Win32 layer: the System the program runs on, for the paths that cannot be
// handed one.
#include "win32/running_system.h"

#include <windows.h>

#include "rtl/failure_report.h"
#include "rtl/fatal_failure.h"

namespace velnok {
namespace {

System* Running = nullptr;

}  // namespace

void SetRunningSystem(System& system) { Running = &system; }

System* RunningSystem() { return Running; }

void EndWithProgramFailure(const Failure& failure) {
  if (Running != nullptr) {
    Running->OfferFailure(ProgramFailureCode, failure.RaisedAt);
    EndWithFailure(*Running, failure);
  }
  // Before the program runs there is nothing to report with, and a fake
  // system's end of the process returns: end it here.
  TerminateProcess(GetCurrentProcess(), FailureExitStatus);
  __builtin_unreachable();
}

}  // namespace velnok
