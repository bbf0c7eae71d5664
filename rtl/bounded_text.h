// BoundedText: the programs' one kind of text, a template on the size of
// its room. It asks for no memory: an append that does not fit is cut
// short and marks the text, which every member but push_back leaves
// NUL-terminated.
//   - BoundedText<Size> holds its room itself, Size bytes with the NUL (the
//     run's paths, command lines, messages and tokens). Its members are
//     named as std::string's, which it replaces, and behave alike within
//     the room.
//   - BoundedText<> writes into a room that a record of the failure path
//     holds, of a size given when it is made: the failure paths build their
//     texts with it, as they may not ask for memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velnok {

// The size of a room given by its holder rather than held by the text.
inline constexpr std::size_t RoomGiven = 0;

template <std::size_t Size = RoomGiven>
class BoundedText {
  static_assert(Size >= 1, "a room holds at least the NUL");

 public:
  // The most characters the text holds, without its NUL.
  static constexpr std::size_t Capacity = Size - 1;

  // Constant, so that a text in static storage needs no code to start:
  // the programs keep theirs there, as a room is larger than a frame of
  // their stack may be.
  constexpr BoundedText() : text_{} {}
  BoundedText(const BoundedText& other) { *this = std::string_view(other); }
  BoundedText& operator=(const BoundedText& other) {
    if (this != &other) *this = std::string_view(other);
    return *this;
  }
  // `text` may lie in this text's own room.
  BoundedText& operator=(std::string_view text) {
    length_ = 0;
    overflowed_ = false;
    append(text);
    return *this;
  }

  bool empty() const { return length_ == 0; }
  std::size_t size() const { return length_; }
  // NUL-terminated.
  const char* c_str() const { return text_; }
  char* data() { return text_; }
  operator std::string_view() const { return {text_, length_}; }

  void clear() {
    length_ = 0;
    overflowed_ = false;
    text_[0] = '\0';
  }
  BoundedText& append(std::string_view piece) {
    const std::size_t taken = std::min(piece.size(), Capacity - length_);
    // memmove: the piece may be this text's own.
    std::memmove(text_ + length_, piece.data(), taken);
    overflowed_ = overflowed_ || taken < piece.size();
    SetLength(length_ + taken);
    return *this;
  }
  // A character at a time, as a piece of one: the counts the programs
  // append are a few backslashes.
  BoundedText& append(std::size_t count, char c) {
    for (; count != 0; --count) append(std::string_view(&c, 1));
    return *this;
  }
  BoundedText& operator+=(std::string_view piece) { return append(piece); }
  BoundedText& operator+=(char c) { return append(std::string_view(&c, 1)); }
  // One character more, when there is room for it, and no NUL after it:
  // for the argument rule, which takes a token a character at a time,
  // stops when it is full, and reads its tokens as views, never as C
  // strings.
  void push_back(char c) { text_[length_++] = c; }

  // Whether an append since the last clear or assignment was cut short.
  bool Overflowed() const { return overflowed_; }

  // For a writer that fills data() itself (a system call): the text is
  // then its first `length` characters, at most Capacity.
  void SetLength(std::size_t length) {
    length_ = std::min(length, Capacity);
    text_[length_] = '\0';
  }

 private:
  std::size_t length_ = 0;
  bool overflowed_ = false;
  char text_[Size];
};

// Writes into a room its holder gives, cut short when the room is full and
// always NUL-terminated.
template <>
class BoundedText<RoomGiven> {
 public:
  // `size` counts the NUL. With a size of 0 the text holds nothing and
  // writes nothing into `buffer`.
  BoundedText(char* buffer, std::size_t size);

  BoundedText& append(std::string_view text);
  // A NUL-terminated text: out of line, so that each caller passes one
  // pointer rather than building a view of its own.
  BoundedText& append(const char* text);
  // Eight upper-case hexadecimal digits with leading zeros.
  BoundedText& AppendHex8(std::uint32_t value);

  std::size_t size() const { return length_; }

 private:
  char* buffer_;
  std::size_t capacity_;  // without the NUL
  std::size_t length_ = 0;
};

BoundedText(char*, std::size_t) -> BoundedText<RoomGiven>;

}  // namespace velnok
