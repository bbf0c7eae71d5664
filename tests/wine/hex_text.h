// Test tools: bytes written as lower-case hex, so that texts survive JSON
// and any code page byte for byte.
#pragma once

#include <string>

inline std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
