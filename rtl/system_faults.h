// Faults that the system raises, as failures of the run-time layer, each
// with the class name and message that the report shows.
#pragma once

#include <cstdint>

#include "rtl/failure.h"

namespace velnok {

// A system fault, as opposed to a debugger event or a program's own code.
bool IsSystemFault(std::uint32_t code);

// `accessKind` and `accessedAddress` are the exception record's first two
// parameters; only an access violation uses them (kind 0 read, 1 write,
// 8 execute). Never asks for memory.
Failure SystemFault(std::uint32_t code, const void* address, std::uintptr_t accessKind,
                    std::uintptr_t accessedAddress);

// Exhausted memory, raised by the code that asked for it.
Failure OutOfMemory(const void* raisedAt);

}  // namespace velnok
