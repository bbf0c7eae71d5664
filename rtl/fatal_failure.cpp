/*
 * Gives up the held key before anything else, since ending the process runs no destructors.
 */
#include "rtl/fatal_failure.h"

#include "rtl/failure_report.h"
#include "rtl/held_key.h"

namespace velnok {

void EndWithFailure(System& system, const Failure& failure) {
  CloseHeldKey();
  ShowFailureReport(system, failure);
  system.EndProcess(FailureExitStatus);
}

}  // namespace velnok
