#include "rtl/arguments.h"

namespace velnok {
namespace {

constexpr char Quote = '"';

// Bytes 128 to 255 are ordinary characters, so compare as unsigned.
bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

bool IsTokenCharacter(char c) { return static_cast<unsigned char>(c) > 32; }

bool EmptyPairAt(std::string_view line, std::size_t position) {
  return position + 1 < line.size() && line[position] == Quote && line[position + 1] == Quote;
}

void SkipSeparators(std::string_view line, std::size_t& position) {
  for (;;) {
    while (position < line.size() && IsSeparator(line[position])) ++position;
    if (!EmptyPairAt(line, position)) return;
    position += 2;
  }
}

// Takes a quoted run whose opening quote is at `position`. Separators are
// ordinary characters inside it; an unclosed run ends with the line. The run
// stops early when the token is full, and the rest begins the next token.
void TakeQuotedRun(std::string_view line, std::size_t& position, Token& token) {
  ++position;
  while (position < line.size() && line[position] != Quote) {
    if (token.size() == MaxTokenLength) return;
    token.push_back(line[position++]);
  }
  if (position < line.size()) ++position;
}

unsigned Byte(char c) { return static_cast<unsigned char>(c); }

// A byte that continues a UTF-8 character (10xxxxxx).
bool ContinuesCharacter(char c) { return (Byte(c) & 0xC0) == 0x80; }

// A full token whose end cuts a UTF-8 character in two (the line's next
// byte continues it) gives that character's bytes back to the line, where
// the next token starts with them. They are the last bytes the token took,
// one after the other in the line: a quote between them would be an ASCII
// byte, which ends the search and leaves the token as it is.
void KeepLastCharacterWhole(std::string_view line, std::size_t& position, Token& token) {
  if (position >= line.size() || !ContinuesCharacter(line[position])) return;
  // At most three bytes continue the character's first one.
  std::size_t back = 1;
  while (back < 4 && ContinuesCharacter(line[position - back])) ++back;
  if (Byte(line[position - back]) < 0xC0) return;
  position -= back;
  token.SetLength(token.size() - back);
}

}  // namespace

void TakeToken(std::string_view commandLine, std::size_t& position, Token& token,
               LineEncoding encoding) {
  SkipSeparators(commandLine, position);
  token.clear();
  while (position < commandLine.size() && IsTokenCharacter(commandLine[position]) &&
         token.size() < MaxTokenLength) {
    if (commandLine[position] == Quote) {
      TakeQuotedRun(commandLine, position, token);
    } else {
      token.push_back(commandLine[position++]);
    }
  }
  if (encoding == LineEncoding::Utf8 && token.size() == MaxTokenLength) {
    KeepLastCharacterWhole(commandLine, position, token);
  }
}

// Token 0, the program's own, is taken whatever it holds and not counted;
// the first empty token after it ends the list.
int CountArguments(std::string_view commandLine, Token& scratch) {
  std::size_t position = 0;
  for (int index = 0;; ++index) {
    TakeToken(commandLine, position, scratch);
    if (index > 0 && scratch.empty()) return index - 1;
  }
}

// The tokens before it are taken and dropped: an empty one ends the list,
// and is the argument.
void ArgumentAt(std::string_view commandLine, int index, Token& argument,
                LineEncoding encoding) {
  std::size_t position = 0;
  for (int i = 0; i <= index; ++i) {
    TakeToken(commandLine, position, argument, encoding);
    if (argument.empty()) return;
  }
}

namespace {

LineEncoding EncodingOf(System& system) {
  return system.CodePageIsUtf8() ? LineEncoding::Utf8 : LineEncoding::Bytes;
}

}  // namespace

int ParamCount(System& system, Token& scratch) {
  return CountArguments(system.CommandLine(), scratch);
}

void ParamStr(System& system, int index, Token& argument) {
  ArgumentAt(system.CommandLine(), index, argument, EncodingOf(system));
}

}  // namespace velnok
