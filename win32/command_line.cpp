// Win32 layer: the process's command line, and the code page it is in.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

const char* Win32System::CommandLine() { return GetCommandLineA(); }

bool Win32System::CodePageIsUtf8() { return GetACP() == CP_UTF8; }

}  // namespace velnok
