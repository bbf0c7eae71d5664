// One run of either program, from its command line to its exit status.
#pragma once

#include <cstdint>

#include "launcher/launch_variant.h"
#include "launcher/program_state.h"
#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

// The launch sequence: the usage message without an argument, else the
// player located and started (or the message that it was not found).
// Gives the exit status, or the failure that it does not foresee.
Expected<std::uint32_t> RunLaunchSequence(System& system, const LaunchVariant& variant,
                                          ProgramState& state);

// The whole program: the sequence, the report of a failure that it gives,
// the program's own clean-up and the end of the process, holding what it
// runs with in `state`, fresh. Returns the exit status where the system's
// end of the process returns at all.
std::uint32_t RunProgram(System& system, const LaunchVariant& variant, ProgramState& state);

}  // namespace velnok
