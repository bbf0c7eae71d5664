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
std::string Argument(std::string_view line, int index,
                     LineEncoding encoding = LineEncoding::Bytes) {
  Token argument;
  ArgumentAt(line, index, argument, encoding);
  return std::string(std::string_view(argument));
}

// Every token in order, until the first empty one ends the line.
std::vector<std::string> AllTokens(std::string_view line,
                                   LineEncoding encoding = LineEncoding::Bytes) {
  std::vector<std::string> tokens;
  std::size_t position = 0;
  Token token;
  for (TakeToken(line, position, token, encoding); !token.empty();
       TakeToken(line, position, token, encoding)) {
    tokens.emplace_back(std::string_view(token));
  }
  return tokens;
}

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool Starts(char c) { return static_cast<unsigned char>(c) >= 0xC0; }

// Whether `token` ends with the start of a UTF-8 character (its first
// byte and fewer than three that continue it) that `next` goes on with.
bool EndsInsideACharacter(const std::string& token, const std::string& next) {
  if (next.empty() || !Continues(next.front())) return false;
  for (std::size_t back = 1; back <= 4 && back <= token.size(); ++back) {
    const char c = token[token.size() - back];
    if (Starts(c)) return true;
    if (!Continues(c)) return false;
  }
  return false;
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
    // In UTF-8 a full token may end up to three bytes short of the limit.
    anyFull = anyFull || token.size() + 3 >= MaxTokenLength;
    joined += token;
  }
  // Where a full token ends inside quotes is free, and the quotes of the
  // rest may then pair differently; without quotes nothing is free.
  if (!anyFull || line.find(Quote) == std::string_view::npos) {
    Require(joined == KeptCharacters(line), "tokens keep every character");
  }
}

void CheckCountAndArguments(std::string_view line, const std::vector<std::string>& tokens) {
  Token scratch;
  const int count = CountArguments(line, scratch);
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

// In UTF-8, the tokens hold the same bytes as in any other code page, only
// cut elsewhere, and a full token never ends inside a character. With no
// quote in the line, each token stands in the line as it is: a token cut
// short is one that the next follows at once.
void CheckUtf8Tokens(std::string_view line, const std::vector<std::string>& bytewise) {
  const std::vector<std::string> tokens = AllTokens(line, LineEncoding::Utf8);
  CheckTokens(line, tokens);
  Require((tokens.size() <= 1) == (bytewise.size() <= 1),
          "an argument after argument 0 in UTF-8 as in other code pages");
  for (std::size_t index = 0; index < 4; ++index) {
    const std::string expected = index < tokens.size() ? tokens[index] : "";
    Require(Argument(line, static_cast<int>(index), LineEncoding::Utf8) == expected,
            "a UTF-8 argument is the token at its place");
  }
  if (line.find(Quote) != std::string_view::npos) return;
  std::size_t end = 0;
  std::size_t previousEnd = std::string_view::npos;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::size_t start = line.find(tokens[i], end);
    Require(start != std::string_view::npos, "an unquoted token stands in the line");
    if (start == previousEnd) {
      Require(!EndsInsideACharacter(tokens[i - 1], tokens[i]), "no character cut in two");
    }
    end = start + tokens[i].size();
    previousEnd = end;
  }
}

// The same rule on the line the system holds, in the code page it gives.
void CheckSystemLine(std::string_view line) {
  for (const LineEncoding encoding : {LineEncoding::Bytes, LineEncoding::Utf8}) {
    testing::FakeSystem system;
    system.CommandLineText = std::string(line);
    system.Utf8CodePage = encoding == LineEncoding::Utf8;
    Token scratch;
    const int count = CountArguments(line, scratch);
    Require(ParamCount(system, scratch) == count, "ParamCount reads the system's line");
    Token argument;
    ParamStr(system, 1, argument);
    Require(std::string_view(argument) == Argument(line, 1, encoding),
            "ParamStr reads the system's line in its code page");
  }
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
  CheckUtf8Tokens(line, tokens);
  CheckSystemLine(line);
  return 0;
}
