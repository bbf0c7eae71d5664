// Win32 layer: which module holds a code address.
#include <windows.h>

#include <cstring>

#include "win32/win32_system.h"

namespace velnok {
namespace {

DWORD ImageSize(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.SizeOfImage;
}

// The module whose image holds the address, or null when none does. The
// system's lookup answers for some addresses outside every image (address
// 0 gives the program itself): the image's extent decides.
HMODULE ModuleHolding(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<const char*>(address), &module)) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  if (at < base || at - base >= ImageSize(module)) return nullptr;
  return module;
}

}  // namespace

// Cut short to fit, though the buffer holds the longest path in UTF-8. The
// path is written into `name` itself, and the name moved to its front.
void CopyModuleFileName(void* module, char (&name)[MaxModuleName]) {
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), name, sizeof name);
  name[length < sizeof name ? length : sizeof name - 1] = '\0';
  const char* start = name;
  for (const char* at = name; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/') start = at + 1;
  }
  std::memmove(name, start, std::strlen(start) + 1);
}

// By the rule above CodeLocation: an address in no image is named against
// the program's own file, as its absolute value (the distance from no
// module, whose base counts as 0).
CodeLocation Win32FailureSystem::LocateCode(const void* address) {
  CodeLocation location;
  const HMODULE module = ModuleHolding(address);
  CopyModuleFileName(module, location.ModuleName);
  location.Offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  return location;
}

}  // namespace velnok
