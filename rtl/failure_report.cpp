/*
 * Builds the report in one pass over the caller's buffer, picking the end mark from the message
 * alone.
 */
#include "rtl/failure_report.h"

#include <string_view>

#include "rtl/bounded_text.h"

namespace velnok {
namespace {

// The empty test comes first: back() on an empty view is undefined.
bool NeedsEndMark(std::string_view message) { return !message.empty() && message.back() != '.'; }

}  // namespace

std::size_t FormatFailureReport(char* out, std::size_t size, const char* className,
                                const char* moduleName, std::uintptr_t offset,
                                const char* message) {
  BoundedText text(out, size);
  // The offset is cut to its low 32 bits to fit eight digits.
  text.append("Exception ")
      .append(className)
      .append(" in module ")
      .append(moduleName)
      .append(" at ")
      .AppendHex8(static_cast<std::uint32_t>(offset))
      .append(".\n")
      .append(message)
      .append(NeedsEndMark(message) ? "." : "");
  return text.size();
}

}  // namespace velnok
