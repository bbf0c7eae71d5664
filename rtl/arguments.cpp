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
void TakeQuotedRun(std::string_view line, std::size_t& position, std::string& token) {
  ++position;
  while (position < line.size() && line[position] != Quote) {
    if (token.size() == MaxTokenLength) return;
    token += line[position++];
  }
  if (position < line.size()) ++position;
}

}  // namespace

std::string TakeToken(std::string_view commandLine, std::size_t& position) {
  SkipSeparators(commandLine, position);
  std::string token;
  while (position < commandLine.size() && IsTokenCharacter(commandLine[position]) &&
         token.size() < MaxTokenLength) {
    if (commandLine[position] == Quote) {
      TakeQuotedRun(commandLine, position, token);
    } else {
      token += commandLine[position++];
    }
  }
  return token;
}

int CountArguments(std::string_view commandLine) {
  std::size_t position = 0;
  TakeToken(commandLine, position);
  int count = 0;
  while (!TakeToken(commandLine, position).empty()) ++count;
  return count;
}

std::string ArgumentAt(std::string_view commandLine, int index) {
  std::size_t position = 0;
  std::string token = TakeToken(commandLine, position);
  for (int i = 0; i < index && !token.empty(); ++i) token = TakeToken(commandLine, position);
  return token;
}

int ParamCount(System& system) { return CountArguments(system.CommandLine()); }

std::string ParamStr(System& system, int index) {
  return ArgumentAt(system.CommandLine(), index);
}

}  // namespace velnok
