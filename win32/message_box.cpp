// Win32 layer: message boxes. The user-interface library is loaded only when
// a box is shown: importing it costs every launch, including the ones that
// show nothing, about a third of their start-up time.
#include <windows.h>

#include <cstring>

#include "win32/win32_system.h"

namespace velnok {

static_assert(MbOk == MB_OK && MbIconError == MB_ICONERROR);
static_assert(MbIconWarning == MB_ICONWARNING && MbTaskModal == MB_TASKMODAL);

namespace {

using MessageBoxFunction = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);

// Loaded by its full path in the system folder, never through the search
// path, which starts with the program's own folder.
MessageBoxFunction SystemMessageBox() {
  static constexpr char Name[] = "\\user32.dll";
  // A path in UTF-8 (the programs' code page) takes up to three bytes a
  // character.
  char path[MAX_PATH * 3];
  const UINT length = GetSystemDirectoryA(path, sizeof path);
  if (length == 0 || length + sizeof Name > sizeof path) return nullptr;
  std::memcpy(path + length, Name, sizeof Name);
  HMODULE user32 = LoadLibraryA(path);
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<MessageBoxFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxA")));
}

}  // namespace

// Without the library there is no way to show anything: the box's result
// is ignored anyway, and the run ends as it would have.
int Win32System::ShowMessage(void* owner, const char* text, const char* caption,
                             std::uint32_t type) {
  const auto show = SystemMessageBox();
  return show == nullptr ? 0 : show(static_cast<HWND>(owner), text, caption, type);
}

}  // namespace velnok
