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
    if (token.Length == MaxTokenLength) return;
    token.Text[token.Length++] = line[position++];
  }
  if (position < line.size()) ++position;
}

}  // namespace

Token TakeToken(std::string_view commandLine, std::size_t& position) {
  SkipSeparators(commandLine, position);
  Token token;
  while (position < commandLine.size() && IsTokenCharacter(commandLine[position]) &&
         token.Length < MaxTokenLength) {
    if (commandLine[position] == Quote) {
      TakeQuotedRun(commandLine, position, token);
    } else {
      token.Text[token.Length++] = commandLine[position++];
    }
  }
  return token;
}

int CountArguments(std::string_view commandLine) {
  std::size_t position = 0;
  TakeToken(commandLine, position);
  int count = 0;
  while (!TakeToken(commandLine, position).Empty()) ++count;
  return count;
}

// The tokens before it are taken and dropped: an empty one ends the list.
Token ArgumentAt(std::string_view commandLine, int index) {
  std::size_t position = 0;
  for (int i = 0; i < index; ++i) {
    if (TakeToken(commandLine, position).Empty()) return {};
  }
  return TakeToken(commandLine, position);
}

int ParamCount(System& system) { return CountArguments(system.CommandLine()); }

Token ParamStr(System& system, int index) {
  return ArgumentAt(system.CommandLine(), index);
}

}  // namespace velnok
