// Text written into a buffer of fixed size, cut short when the buffer is
// full and always NUL-terminated: the failure paths build their texts with
// it, as they may not ask for memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velnok {

class BoundedText {
 public:
  // `size` counts the NUL. With a size of 0 the text holds nothing and
  // writes nothing into `buffer`.
  BoundedText(char* buffer, std::size_t size);

  BoundedText& Append(std::string_view text);
  // A NUL-terminated text: out of line, so that each caller passes one
  // pointer rather than building a view of its own.
  BoundedText& Append(const char* text);
  // Eight upper-case hexadecimal digits with leading zeros.
  BoundedText& AppendHex8(std::uint32_t value);

  std::size_t Length() const { return length_; }

 private:
  char* buffer_;
  std::size_t capacity_;  // without the NUL
  std::size_t length_ = 0;
};

}  // namespace velnok
