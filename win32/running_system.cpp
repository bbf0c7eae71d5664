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

void EndAtOnce() {
  TerminateProcess(GetCurrentProcess(), FailureExitStatus);
  __builtin_unreachable();
}

// A fake system's end of the process returns: it ends here then.
void EndWithOfferedFailure(const Failure& failure) {
  if (Running != nullptr) EndWithFailure(*Running, failure);
  EndAtOnce();
}

void EndWithProgramFailure(const Failure& failure) {
  if (Running != nullptr) Running->OfferFailure(ProgramFailureCode, failure.RaisedAt);
  EndWithOfferedFailure(failure);
}

}  // namespace velnok
