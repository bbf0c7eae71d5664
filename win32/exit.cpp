// Win32 layer: the end of the process.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

void Win32System::EndProcess(std::uint32_t exitStatus) { ExitProcess(exitStatus); }

}  // namespace velnok
