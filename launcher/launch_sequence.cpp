#include "launcher/launch_sequence.h"

#include "launcher/messages.h"
#include "launcher/player_location.h"
#include "launcher/player_start.h"
#include "rtl/arguments.h"
#include "rtl/failure_report.h"

namespace velnok {

std::uint32_t RunLaunchSequence(System& system, const LaunchVariant& variant,
                                ProgramState& state) {
  if (ParamCount(system) == 0) {
    system.ShowMessage(nullptr, UsageText, variant.Title, MbOk | MbIconWarning);
    return 0;
  }
  LocatePlayer(system, state.PlayerPath);
  if (state.PlayerPath.empty()) {
    system.ShowMessage(nullptr, PlayerNotFoundText, ErrorCaption, MbOk | MbIconError);
    return 0;
  }
  return StartPlayer(system, variant, state);
}

// Not inlined, so that its return address lies in the program's entry: the
// report names that place when a failure does not record where it arose.
__attribute__((noinline)) std::uint32_t RunProgram(System& system,
                                                   const LaunchVariant& variant) {
  ProgramState state;
  std::uint32_t exitStatus = 0;
  try {
    exitStatus = RunLaunchSequence(system, variant, state);
  } catch (...) {
    exitStatus = ReportFailure(system, __builtin_return_address(0));
  }
  state.PlayerPath.clear();
  system.EndProcess(exitStatus);
  return exitStatus;
}

}  // namespace velnok
