#include "rtl/environment.h"

#include <cstring>
#include <limits>
#include <vector>

namespace velnok {

// The ANSI form may need one byte more than the size it reports, so every
// buffer gets that byte. A result larger than the buffer means the
// environment changed between two calls: try again with the new size.
std::string ExpandEnvironmentText(System& system, const std::string& text) {
  std::uint32_t needed = system.ExpandEnvironment(text.c_str(), nullptr, 0);
  constexpr std::uint32_t Largest = std::numeric_limits<std::uint32_t>::max() - 1;
  for (int attempt = 0; attempt < MaxExpansionAttempts && needed != 0 && needed <= Largest;
       ++attempt) {
    std::vector<char> expanded(static_cast<std::size_t>(needed) + 1);
    const auto size = static_cast<std::uint32_t>(expanded.size());
    const std::uint32_t written = system.ExpandEnvironment(text.c_str(), expanded.data(), size);
    if (written != 0 && written <= size) {
      return std::string(expanded.data(), strnlen(expanded.data(), size));
    }
    needed = written;
  }
  return text;
}

}  // namespace velnok
