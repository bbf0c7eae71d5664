// Small helpers for the run-time layer's 8-bit texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velnok {

// Fills a message pattern: each '%' and the letter after it ("%s", "%p",
// "%x") is replaced by the next field, as the field is already written.
std::string FormatFields(std::string_view pattern, std::initializer_list<std::string_view> fields);

// A 32-bit value as eight upper-case hexadecimal digits with leading zeros.
std::string HexDigits8(std::uint32_t value);

}  // namespace velnok
