#include "rtl/environment.h"

#include <cstring>

namespace velnok {

// The ANSI form may need one byte more than the size it reports, so every
// buffer gets that byte. A result larger than the buffer means the
// environment changed between two calls: try again with the new size.
Expected<void> ExpandEnvironmentText(System& system, const char* text, FixedText& expanded) {
  std::uint32_t needed = system.ExpandEnvironment(text, nullptr, 0);
  for (int attempt = 0; attempt < MaxExpansionAttempts && needed != 0; ++attempt) {
    if (needed > MaxText) return TextTooLong();
    const std::uint32_t size = needed + 1;
    const std::uint32_t written = system.ExpandEnvironment(text, expanded.data(), size);
    if (written != 0 && written <= size) {
      expanded.SetLength(strnlen(expanded.c_str(), size));
      return {};
    }
    needed = written;
  }
  expanded = text;
  return {};
}

}  // namespace velnok
