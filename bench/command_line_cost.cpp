// Host benchmark: the work the launcher does on its own command line (the
// count, the first argument) and on the player's (the quoting and joining),
// for one command-line length. Run under callgrind, which counts only the
// instructions between the two markers.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/launch_variant.h"
#include "launcher/player_start.h"
#include "rtl/arguments.h"

namespace {

// A realistic worst case: the program's path, then one quoted file name
// with blanks and a trailing backslash, filling the requested length.
std::string CommandLineOf(std::size_t length) {
  const std::string head = "\"C:\\Program Files\\Velnok\\Velnok.exe\" \"";
  std::string line = head;
  while (line.size() + 2 < length) line += (line.size() % 11 == 0) ? ' ' : 'a';
  line += "\\\"";
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t length = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::string line = CommandLineOf(length);
  CALLGRIND_START_INSTRUMENTATION;
  static velnok::Token counted;
  const int count = velnok::CountArguments(line, counted);
  static velnok::Token first;
  velnok::ArgumentAt(line, 1, first);
  velnok::FixedText player;
  velnok::AppendPlayerCommandLine(player, "C:\\Media Apps\\Player\\mplayer2.exe",
                                  velnok::VelnokVariant.SwitchText, first);
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("length %zu count %d first %zu player %zu\n", line.size(), count, first.size(),
              player.size());
  return 0;
}
