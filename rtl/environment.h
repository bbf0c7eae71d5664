// Expansion of references to environment variables (%NAME%) in a text.
#pragma once

#include <string>

#include "rtl/system.h"

namespace velnok {

// How often the expansion is tried again when the result outgrew the buffer
// (the environment changed between the calls): a few times, then the text
// stays as written.
inline constexpr int MaxExpansionAttempts = 4;

// The text with each reference to a set variable replaced by its value; a
// reference to a variable that is not set stays as written. When the system
// refuses the expansion, or the result never fits, the text comes back as
// it was.
std::string ExpandEnvironmentText(System& system, const std::string& text);

}  // namespace velnok
