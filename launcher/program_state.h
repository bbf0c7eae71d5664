// What one run of the program holds from its start to its end.
#pragma once

#include "rtl/fixed_text.h"
#include "rtl/system.h"

namespace velnok {

struct ProgramState {
  // Empty at the start; the player's path once located; the player's
  // command line once the player is started; emptied when the program ends.
  FixedText PlayerPath;
  StartupInfo PlayerStartupInfo{};
  ProcessInfo PlayerProcessInfo{};
};

}  // namespace velnok
