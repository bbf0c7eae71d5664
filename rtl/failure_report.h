// The report a user gets when a failure escapes the program: a task-modal
// box captioned "Application Error", then exit status 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/system.h"

namespace velnok {

inline constexpr std::uint32_t FailureExitStatus = 1;

// "Exception <class> in module <module> at <offset>." LF "<message><end mark>"
std::string FailureReportText(std::string_view className, std::string_view moduleName,
                              std::uintptr_t offset, std::string_view message);

// Reports the exception being handled; call it only from a catch block.
// `fallbackAddress` stands for the raising code when the exception does not
// record it. Returns the exit status the program must end with.
std::uint32_t ReportFailure(System& system, const void* fallbackAddress);

}  // namespace velnok
