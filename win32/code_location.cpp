// Win32 layer: which module holds a code address.
#include <windows.h>

#include <cstring>

#include "win32/code_location.h"
#include "win32/win32_system.h"

namespace velnok {

HMODULE ModuleHolding(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<const char*>(address), &module)) return nullptr;
  return module;
}

namespace {

std::string FileNameOf(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  const std::string full(path, length);
  const std::size_t folderEnd = full.find_last_of("\\/");
  return folderEnd == std::string::npos ? full : full.substr(folderEnd + 1);
}

}  // namespace

// An address that lies in no module (a jump through a broken pointer) is
// named against the program's own file, as its absolute value.
CodeLocation Win32System::LocateCode(const void* address) {
  HMODULE module = ModuleHolding(address);
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  if (module == nullptr) return {FileNameOf(nullptr), at};
  return {FileNameOf(module), at - reinterpret_cast<std::uintptr_t>(module)};
}

}  // namespace velnok
