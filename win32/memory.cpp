// Win32 layer: memory taken from the system for one use and given back.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

// Whole pages of their own, committed at once: nothing of the programs'
// static storage, and nothing of a heap, whose lock a failure may hold.
void* Win32System::TakeMemory(std::uint32_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void Win32System::GiveBackMemory(void* memory) { VirtualFree(memory, 0, MEM_RELEASE); }

}  // namespace velnok
