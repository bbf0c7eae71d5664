// Win32 layer: message boxes.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

static_assert(MbOk == MB_OK && MbIconError == MB_ICONERROR);
static_assert(MbIconWarning == MB_ICONWARNING && MbTaskModal == MB_TASKMODAL);

int Win32System::ShowMessage(void* owner, const char* text, const char* caption,
                             std::uint32_t type) {
  return MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

}  // namespace velnok
