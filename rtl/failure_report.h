// The report a user gets of a failure that the program does not foresee: a
// task-modal box captioned "Application Error"; the program then ends with
// exit status 1 (rtl/failure_end.h). Nothing here asks for memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

inline constexpr std::uint32_t FailureExitStatus = 1;
inline constexpr char FailureCaption[] = "Application Error";

// Room for the report of any failure: the fixed words, a class name, the
// longest module name, eight digits and the longest message.
inline constexpr std::size_t MaxFailureReport = 64 + 64 + MaxModuleName + 8 + MaxFailureMessage + 2;

// Writes "Exception <class> in module <module> at <offset>." LF
// "<message><end mark>" into `out` (`size` bytes, NUL included), cut short
// to fit. The end mark is a full stop, added unless the message is empty or
// already ends in one. Returns the length written.
std::size_t FormatFailureReport(char* out, std::size_t size, const char* className,
                                const char* moduleName, std::uintptr_t offset,
                                const char* message);

}  // namespace velnok
