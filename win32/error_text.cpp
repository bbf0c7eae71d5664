// Win32 layer: the system's text for an error code.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

std::string_view Win32System::ErrorText(std::uint32_t code) {
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     0, errorText_, sizeof errorText_, nullptr);
  return {errorText_, length};
}

}  // namespace velnok
