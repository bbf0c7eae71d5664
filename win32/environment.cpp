// Win32 layer: expansion of environment references.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

std::uint32_t Win32System::ExpandEnvironment(const char* source, char* destination,
                                             std::uint32_t size) {
  return ExpandEnvironmentStringsA(source, destination, size);
}

}  // namespace velnok
