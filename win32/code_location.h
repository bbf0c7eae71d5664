// Win32 layer: which module's image holds a code address. Includes <windows.h>.
#pragma once

#include <windows.h>

namespace velnok {

// The module whose image holds the address, or null when none does.
HMODULE ModuleHolding(const void* address);

}  // namespace velnok
