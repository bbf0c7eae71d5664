#include "rtl/fixed_text.h"

#include <algorithm>
#include <cstring>

#include "rtl/failure_end.h"

namespace velnok {

FixedText& FixedText::operator=(std::string_view text) {
  length_ = 0;
  overflowed_ = false;
  append(text);
  return *this;
}

void FixedText::clear() {
  length_ = 0;
  overflowed_ = false;
  text_[0] = '\0';
}

FixedText& FixedText::append(std::string_view piece) {
  const std::size_t taken = std::min(piece.size(), MaxText - length_);
  // memmove: the piece may be this text's own.
  std::memmove(text_ + length_, piece.data(), taken);
  overflowed_ = overflowed_ || taken < piece.size();
  SetLength(length_ + taken);
  return *this;
}

FixedText& FixedText::append(std::size_t count, char c) {
  const std::size_t taken = std::min(count, MaxText - length_);
  std::memset(text_ + length_, c, taken);
  overflowed_ = overflowed_ || taken < count;
  SetLength(length_ + taken);
  return *this;
}

void FixedText::SetLength(std::size_t length) {
  length_ = std::min(length, MaxText);
  text_[length_] = '\0';
}

Failure TextTooLong() {
  const void* raisedAt = VELNOK_RAISING_CODE();
  OfferFailure(raisedAt);
  return OutOfMemory(raisedAt);
}

}  // namespace velnok
