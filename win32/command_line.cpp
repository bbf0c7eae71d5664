// Win32 layer: the process's command line.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

const char* Win32System::CommandLine() { return GetCommandLineA(); }

}  // namespace velnok
