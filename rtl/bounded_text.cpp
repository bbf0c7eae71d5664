#include "rtl/bounded_text.h"

#include <algorithm>
#include <cstring>

namespace velnok {
namespace {

// Where a text given no room at all writes its NUL, so that it writes
// nothing into the buffer it was given.
char NoRoom[1];

}  // namespace

BoundedText<RoomGiven>::BoundedText(char* buffer, std::size_t size)
    : buffer_(size == 0 ? NoRoom : buffer), capacity_(size == 0 ? 0 : size - 1) {
  buffer_[0] = '\0';
}

BoundedText<RoomGiven>& BoundedText<RoomGiven>::append(std::string_view text) {
  const std::size_t taken = std::min(text.size(), capacity_ - length_);
  std::memcpy(buffer_ + length_, text.data(), taken);
  length_ += taken;
  buffer_[length_] = '\0';
  return *this;
}

BoundedText<RoomGiven>& BoundedText<RoomGiven>::append(const char* text) {
  return append(std::string_view(text));
}

BoundedText<RoomGiven>& BoundedText<RoomGiven>::AppendHex8(std::uint32_t value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  char digits[8];
  for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = Digits[value & 0xF];
  return append({digits, sizeof digits});
}

}  // namespace velnok
