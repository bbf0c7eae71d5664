// Expansion of references to environment variables (%NAME%) in a text.
#pragma once

#include "rtl/failure.h"
#include "rtl/fixed_text.h"
#include "rtl/system.h"

namespace velnok {

// How often the expansion is tried again when the result outgrew the buffer
// (the environment changed between the calls): a few times, then the text
// stays as written.
inline constexpr int MaxExpansionAttempts = 4;

// Writes into `expanded` the text with each reference to a set variable
// replaced by its value; a reference to a variable that is not set stays as
// written. When the system refuses the expansion, or the result never fits
// (the environment keeps changing), the text is written as it was. A
// result longer than a FixedText holds is the failure of a text too long
// (TextTooLong).
Expected<void> ExpandEnvironmentText(System& system, const char* text, FixedText& expanded);

}  // namespace velnok
