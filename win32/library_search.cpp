// Win32 layer: the search for libraries limited to the system folder.
#include "win32/library_search.h"

#include <windows.h>

namespace velnok {

// Looked up rather than imported: an import of it would keep the programs
// from loading at all where the system lacks it. kernel32 is loaded
// already; its handle is taken without a reference of the programs' own.
void LimitLibrarySearchToSystemFolder() {
  using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, "kernel32.dll",
                          &kernel32)) {
    return;
  }
  const auto limit = reinterpret_cast<SetDefaultDirectories>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (limit != nullptr) limit(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace velnok
