// The argument rule: how the process's command line splits into arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rtl/system.h"

namespace velnok {

inline constexpr std::size_t MaxTokenLength = 4096;

// Takes the token that starts at `position` (after skipping separators and
// empty quote pairs) and leaves `position` where the next token starts.
std::string TakeToken(std::string_view commandLine, std::size_t& position);

// The number of tokens after argument 0, up to the first empty one.
int CountArguments(std::string_view commandLine);

// Argument `index`, split afresh from the start; empty when there is none.
std::string ArgumentAt(std::string_view commandLine, int index);

// The same two, on the command line the system holds now.
int ParamCount(System& system);
std::string ParamStr(System& system, int index);

}  // namespace velnok
