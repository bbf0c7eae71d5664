// What one run of the program holds from its start to its end. Larger than
// a frame of the programs' stack may be: the program keeps it in static
// storage.
#pragma once

#include "rtl/fixed_text.h"
#include "rtl/system.h"

namespace velnok {

struct ProgramState {
  // Empty at the start; the player's path once located.
  FixedText PlayerPath;
  // What the player is started with: its path, the switches, the file name.
  FixedText PlayerCommandLine;
  StartupInfo PlayerStartupInfo{};
  // The player's process and thread handles are never closed: the program
  // ends as soon as the player is asked for, and the end of its process
  // closes them; nothing uses them before.
  ProcessInfo PlayerProcessInfo{};
};

}  // namespace velnok
