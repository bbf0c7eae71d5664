// Faults that the system raises, turned into exceptions of the run-time
// layer, each with the class name and message that the report shows.
#pragma once

#include <cstdint>

#include "rtl/exceptions.h"

namespace velnok {

// A system fault, as opposed to a debugger event or a program's own code.
bool IsSystemFault(std::uint32_t code);

// `accessKind` and `accessedAddress` are the exception record's first two
// parameters; only an access violation uses them (kind 0 read, 1 write,
// 8 execute).
EExternal SystemFault(std::uint32_t code, const void* address, std::uintptr_t accessKind,
                      std::uintptr_t accessedAddress);

}  // namespace velnok
