#include "launcher/launch_sequence.h"

#include "launcher/messages.h"
#include "launcher/player_location.h"
#include "launcher/player_start.h"
#include "rtl/arguments.h"
#include "rtl/failure_end.h"
#include "rtl/failure_report.h"

namespace velnok {

Expected<std::uint32_t> RunLaunchSequence(System& system, const LaunchVariant& variant,
                                          ProgramState& state) {
  if (ParamCount(system, state.Counted) == 0) {
    system.ShowMessage(nullptr, UsageText, variant.Title, MbOk | MbIconWarning);
    return 0u;
  }
  const Expected<void> located = LocatePlayer(system, state.PlayerPath, state.StoredPath);
  if (!located) return located.Error();
  if (state.PlayerPath.empty()) {
    system.ShowMessage(nullptr, PlayerNotFoundText, ErrorCaption, MbOk | MbIconError);
    return 0u;
  }
  return StartPlayer(system, variant, state);
}

// The failure was offered to the system where it arose, and the registry
// object has closed its key on the way up; the report comes last. What the
// run holds is not emptied: the end of the process releases it.
std::uint32_t RunProgram(System& system, const LaunchVariant& variant, ProgramState& state) {
  const Expected<std::uint32_t> ran = RunLaunchSequence(system, variant, state);
  if (!ran) {
    CloseReportAndEnd(system, ran.Error());
    return FailureExitStatus;
  }
  system.EndProcess(*ran);
  return *ran;
}

}  // namespace velnok
