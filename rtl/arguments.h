// The argument rule: how the process's command line splits into arguments.
#pragma once

#include <cstddef>
#include <string_view>

#include "rtl/bounded_text.h"
#include "rtl/system.h"

namespace velnok {

inline constexpr std::size_t MaxTokenLength = 4096;

// One token, a bounded text with room for the longest the rule makes. It
// is larger than a frame of the programs' stack may be, so they keep theirs
// in static storage (launcher/program_state.h) and have them filled there.
using Token = BoundedText<MaxTokenLength + 1>;

// How the command line's characters are written. In UTF-8 (the programs'
// code page where the system follows their manifest) one character may take
// several bytes, and a token full at MaxTokenLength bytes ends before a
// character that would not fit whole, never inside it. Otherwise each
// byte is taken as it comes.
enum class LineEncoding { Bytes, Utf8 };

// Takes the token that starts at `position` (after skipping separators and
// empty quote pairs) into `token`, and leaves `position` where the next
// token starts.
void TakeToken(std::string_view commandLine, std::size_t& position, Token& token,
               LineEncoding encoding = LineEncoding::Bytes);

// The number of tokens after argument 0, up to the first empty one, each
// taken into `scratch` and dropped; the line's bytes taken as they come. In UTF-8 a line with full tokens may
// count one more or fewer, but whether the count is 0 (all that the launch
// sequence asks) is the same: a character given back to the line only
// moves from a full token to the next one, which is then never empty.
int CountArguments(std::string_view commandLine, Token& scratch);

// Argument `index` into `argument`, split afresh from the start; empty when
// there is none.
void ArgumentAt(std::string_view commandLine, int index, Token& argument,
                LineEncoding encoding = LineEncoding::Bytes);

// The same two, on the command line the system holds now; the argument in
// the code page that the system gives the program.
int ParamCount(System& system, Token& scratch);
void ParamStr(System& system, int index, Token& argument);

}  // namespace velnok
