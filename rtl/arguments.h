// The argument rule: how the process's command line splits into arguments.
#pragma once

#include <cstddef>
#include <string_view>

#include "rtl/system.h"

namespace velnok {

inline constexpr std::size_t MaxTokenLength = 4096;

// One token, held in place: the rule never makes a longer one.
struct Token {
  char Text[MaxTokenLength];
  std::size_t Length = 0;

  std::string_view View() const { return {Text, Length}; }
  bool Empty() const { return Length == 0; }
};

// Takes the token that starts at `position` (after skipping separators and
// empty quote pairs) and leaves `position` where the next token starts.
Token TakeToken(std::string_view commandLine, std::size_t& position);

// The number of tokens after argument 0, up to the first empty one.
int CountArguments(std::string_view commandLine);

// Argument `index`, split afresh from the start; empty when there is none.
Token ArgumentAt(std::string_view commandLine, int index);

// The same two, on the command line the system holds now.
int ParamCount(System& system);
Token ParamStr(System& system, int index);

}  // namespace velnok
