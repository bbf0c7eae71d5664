/*
 * Builds message texts, filling patterns from left to right and writing numbers in hexadecimal.
 */
#include "rtl/text.h"

namespace velnok {

std::string FormatFields(std::string_view pattern,
                         std::initializer_list<std::string_view> fields) {
  std::string text;
  auto field = fields.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A '%' that ends the pattern, or finds no field left, is copied as it stands.
    if (pattern[i] == '%' && i + 1 < pattern.size() && field != fields.end()) {
      text += *field++;
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::string HexDigits8(std::uint32_t value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  // Fills from the right: 0x1F puts F last, then 1 before it.
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = Digits[value & 0xF];
  return text;
}

}  // namespace velnok
