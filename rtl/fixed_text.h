// FixedText: the programs' one kind of growing text (a path, a command
// line, a message), held in place with room for the longest command line
// that the system starts a process with. It asks for no memory, so a text
// never grows past that room: an append that does not fit is cut short and
// marks the text. Its members are named as std::string's, which it
// replaces, and behave alike within the room.
#pragma once

#include <cstddef>
#include <string_view>

#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

// The longest command line that CreateProcessA takes is 32,767 characters,
// its NUL included: a text holds one fewer.
inline constexpr std::size_t MaxCommandLine = 32767;
inline constexpr std::size_t MaxText = MaxCommandLine - 1;

class FixedText {
 public:
  // Constant, so that a text in static storage needs no code to start:
  // the programs keep theirs there, as a text is larger than a frame of
  // their stack may be.
  constexpr FixedText() : text_{} {}
  FixedText(const FixedText& other) { *this = std::string_view(other); }
  FixedText& operator=(const FixedText& other) {
    if (this != &other) *this = std::string_view(other);
    return *this;
  }
  // `text` may lie in this text's own room.
  FixedText& operator=(std::string_view text);

  bool empty() const { return length_ == 0; }
  std::size_t size() const { return length_; }
  // NUL-terminated.
  const char* c_str() const { return text_; }
  char* data() { return text_; }
  operator std::string_view() const { return {text_, length_}; }

  void clear();
  FixedText& append(std::string_view piece);
  FixedText& append(std::size_t count, char c);
  FixedText& operator+=(std::string_view piece) { return append(piece); }
  FixedText& operator+=(char c) { return append(1, c); }

  // Whether an append since the last clear or assignment was cut short.
  bool Overflowed() const { return overflowed_; }

  // For a writer that fills data() itself (a system call): the text is
  // then its first `length` characters, at most MaxText.
  void SetLength(std::size_t length);

 private:
  std::size_t length_ = 0;
  bool overflowed_ = false;
  char text_[MaxText + 1];
};

// The failure of a text that would outgrow its room, as of any storage that
// cannot be had: EOutOfMemory, offered to the system at the code that
// called this (kept out of line, so that its caller is that code).
[[gnu::noinline]] Failure TextTooLong(System& system);

}  // namespace velnok
