#include "rtl/environment.h"

#include <cstring>
#include <vector>

namespace velnok {

std::string ExpandEnvironmentText(System& system, const std::string& text) {
  const std::uint32_t needed = system.ExpandEnvironment(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::vector<char> expanded(needed);
  const std::uint32_t written = system.ExpandEnvironment(text.c_str(), expanded.data(), needed);
  // Zero is a refusal; more than the buffer means the environment changed
  // between the two calls and the buffer holds no complete text.
  if (written == 0 || written > needed) return text;
  return std::string(expanded.data(), strnlen(expanded.data(), needed));
}

}  // namespace velnok
