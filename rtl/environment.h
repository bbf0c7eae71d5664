// Expansion of references to environment variables (%NAME%) in a text.
#pragma once

#include <string>

#include "rtl/system.h"

namespace velnok {

// The text with each reference to a set variable replaced by its value; a
// reference to a variable that is not set stays as written. When the system
// refuses the expansion, the text comes back as it was.
std::string ExpandEnvironmentText(System& system, const std::string& text);

}  // namespace velnok
