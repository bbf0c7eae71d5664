// Starts the media player with the switches and the file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/launch_variant.h"
#include "launcher/program_state.h"
#include "rtl/system.h"

namespace velnok {

// The program's path in double quotes, so that the system cannot take a
// shorter path before a blank for the program; unchanged when it already
// begins with a quote.
std::string QuotedProgramPath(std::string_view path);

// The file name as one argument: in double quotes, with a run of backslashes
// at its end doubled so that the closing quote stays a quote. The file name
// never holds a quote: the argument rule removes them all.
std::string QuotedArgument(std::string_view argument);

// The player's command line: its quoted path, the switches, the quoted file.
std::string PlayerCommandLine(std::string_view playerPath, std::string_view switchText,
                              std::string_view firstArgument);

// Starts the player from state.PlayerPath, which then holds the player's
// command line. Returns the exit status: 0 once the process is created, 1
// after telling the user that it could not be.
std::uint32_t StartPlayer(System& system, const LaunchVariant& variant, ProgramState& state);

}  // namespace velnok
