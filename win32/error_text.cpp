// Win32 layer: the system's text for an error code.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

std::string Win32System::ErrorText(std::uint32_t code) {
  // In UTF-8, the programs' code page, a character may take three bytes.
  char text[512 * 3];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     0, text, sizeof text, nullptr);
  return std::string(text, length);
}

}  // namespace velnok
