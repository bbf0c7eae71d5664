// What one run of the program holds from its start to its end: every room
// that its texts are made in. Far larger than a frame of the programs'
// stack may be: the program keeps it in static storage, and nothing else
// keeps a room of its own.
#pragma once

#include "rtl/arguments.h"
#include "rtl/fixed_text.h"
#include "rtl/system.h"

namespace velnok {

struct ProgramState {
  // Empty at the start; the player's path once located.
  FixedText PlayerPath;
  // The stored form of an expandable path, which the expansion reads while
  // it writes PlayerPath.
  FixedText StoredPath;
  // The tokens of the argument rule: those that counting takes and drops,
  // and the first argument, the file name.
  Token Counted{};
  Token FileName{};
  // What the player is started with: its path, the switches, the file name.
  FixedText PlayerCommandLine;
  // What the box about a failed start says.
  FixedText Message;
  StartupInfo PlayerStartupInfo{};
  // The player's process and thread handles are never closed: the program
  // ends as soon as the player is asked for, and the end of its process
  // closes them; nothing uses them before.
  ProcessInfo PlayerProcessInfo{};
};

}  // namespace velnok
