#include "rtl/arguments.h"

namespace velnok {
namespace {

constexpr char Quote = '"';

// Where counting puts the tokens it takes: in static storage, as a token is
// larger than a frame may be.
constinit Token Counted{};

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

void TakeToken(std::string_view commandLine, std::size_t& position, Token& token) {
  SkipSeparators(commandLine, position);
  token.Length = 0;
  while (position < commandLine.size() && IsTokenCharacter(commandLine[position]) &&
         token.Length < MaxTokenLength) {
    if (commandLine[position] == Quote) {
      TakeQuotedRun(commandLine, position, token);
    } else {
      token.Text[token.Length++] = commandLine[position++];
    }
  }
}

int CountArguments(std::string_view commandLine) {
  std::size_t position = 0;
  TakeToken(commandLine, position, Counted);
  int count = 0;
  for (;;) {
    TakeToken(commandLine, position, Counted);
    if (Counted.Empty()) return count;
    ++count;
  }
}

// The tokens before it are taken and dropped: an empty one ends the list.
void ArgumentAt(std::string_view commandLine, int index, Token& argument) {
  std::size_t position = 0;
  for (int i = 0; i < index; ++i) {
    TakeToken(commandLine, position, argument);
    if (argument.Empty()) return;
  }
  TakeToken(commandLine, position, argument);
}

int ParamCount(System& system) { return CountArguments(system.CommandLine()); }

void ParamStr(System& system, int index, Token& argument) {
  ArgumentAt(system.CommandLine(), index, argument);
}

}  // namespace velnok
