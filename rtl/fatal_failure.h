// The end of the program for a failure that cannot travel up as a value: a
// system fault, or memory exhausted. The Win32 layer calls it once the
// failure has been offered to the system's filter.
#pragma once

#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

// Closes the registry key still held, shows the failure report and ends the
// process with exit status 1. Never asks for memory. Not [[noreturn]]: a
// fake system's end of the process returns; the real one does not.
void EndWithFailure(System& system, const Failure& failure);

}  // namespace velnok
