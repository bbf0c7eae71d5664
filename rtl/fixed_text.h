// FixedText: the run's growing texts (a path, a command line, a message),
// each a bounded text (rtl/bounded_text.h) with room for the longest
// command line that the system starts a process with.
#pragma once

#include <cstddef>
#include <string_view>

#include "rtl/bounded_text.h"
#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

// The longest command line that CreateProcessA takes is 32,767 characters,
// its NUL included: a text holds one fewer.
inline constexpr std::size_t MaxCommandLine = 32767;
inline constexpr std::size_t MaxText = MaxCommandLine - 1;

using FixedText = BoundedText<MaxCommandLine>;

// The failure of a text that would outgrow its room, as of any storage that
// cannot be had: EOutOfMemory, offered to the system at the code that
// called this (kept out of line, so that its caller is that code).
[[gnu::noinline]] Failure TextTooLong();

}  // namespace velnok
