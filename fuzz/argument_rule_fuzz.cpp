// The argument rule on any command line the system can hand over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "rtl/arguments.h"
#include "tests/support/fake_system.h"

namespace velnok::fuzz {
namespace {

constexpr char Quote = '"';

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// An argument as a text of its own.
std::string Argument(std::string_view line, int index) {
  Token argument;
  ArgumentAt(line, index, argument);
  return std::string(argument.View());
}

// Every token in order, until the first empty one ends the line.
std::vector<std::string> AllTokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t position = 0;
  Token token;
  for (TakeToken(line, position, token); !token.Empty(); TakeToken(line, position, token)) {
    tokens.emplace_back(token.View());
  }
  return tokens;
}

// What the tokens hold between them when none was cut short: every
// character of the line but the quotes and the separators outside quotes.
std::string KeptCharacters(std::string_view line) {
  std::string kept;
  bool quoted = false;
  for (const char c : line) {
    if (c == Quote) {
      quoted = !quoted;
    } else if (quoted || !IsSeparator(c)) {
      kept += c;
    }
  }
  return kept;
}

void CheckTokens(std::string_view line, const std::vector<std::string>& tokens) {
  std::string joined;
  bool anyFull = false;
  for (const std::string& token : tokens) {
    Require(token.size() <= MaxTokenLength, "no token over 4096 characters");
    Require(token.find(Quote) == std::string::npos, "no token holds a double quote");
    anyFull = anyFull || token.size() == MaxTokenLength;
    joined += token;
  }
  // Where a full token ends inside quotes is free, and the quotes of the
  // rest may then pair differently; without quotes nothing is free.
  if (!anyFull || line.find(Quote) == std::string_view::npos) {
    Require(joined == KeptCharacters(line), "tokens keep every character");
  }
}

void CheckCountAndArguments(std::string_view line, const std::vector<std::string>& tokens) {
  const int count = CountArguments(line);
  Require(count == (tokens.empty() ? 0 : static_cast<int>(tokens.size()) - 1),
          "the count is the number of tokens after argument 0");
  Require((count == 0) == Argument(line, 1).empty(), "count 0 iff no first argument");
  if (count >= 1) {
    Require(!Argument(line, count).empty(), "the last counted argument is there");
    Require(Argument(line, count + 1).empty(), "nothing after the last counted argument");
  }
  // Each argument is split afresh from the start: a few suffice to compare.
  for (std::size_t index = 0; index < 4; ++index) {
    const std::string expected = index < tokens.size() ? tokens[index] : "";
    Require(Argument(line, static_cast<int>(index)) == expected,
            "an argument is the token at its place");
  }
}

// The same rule on the line the system holds.
void CheckSystemLine(std::string_view line) {
  testing::FakeSystem system;
  system.CommandLineText = std::string(line);
  Require(ParamCount(system) == CountArguments(line), "ParamCount reads the system's line");
  Token argument;
  ParamStr(system, 1, argument);
  Require(argument.View() == Argument(line, 1), "ParamStr reads the system's line");
}

}  // namespace
}  // namespace velnok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velnok::fuzz;
  // The system's command line ends at its first NUL.
  const auto* text = reinterpret_cast<const char*>(data);
  const std::string_view line(text, strnlen(text, size));
  const std::vector<std::string> tokens = AllTokens(line);
  CheckTokens(line, tokens);
  CheckCountAndArguments(line, tokens);
  CheckSystemLine(line);
  return 0;
}
