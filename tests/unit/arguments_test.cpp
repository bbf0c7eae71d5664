#include "rtl/arguments.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_system.h"

namespace velnok {
namespace {

struct ArgumentCase {
  const char* Name;
  std::string CommandLine;
  int Count;
  std::string First;
  LineEncoding Encoding = LineEncoding::Bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.Name; }

const std::string Long5000(5000, 'a');
// A full token's worth less one byte, then the euro sign, three bytes in
// UTF-8 (a lead byte and two that continue it).
const std::string Prefix4095(4095, 'a');
const std::string Euro = "\xE2\x82\xAC";

const ArgumentCase ArgumentCases[] = {
    {"NoArgument", "Velnok.exe", 0, ""},
    {"OnlyBlanksAndTabs", "Velnok.exe  \t \t", 0, ""},
    {"ControlCharactersSeparate", "Velnok.exe\x01\x1f" "clip.mpg\r\nnext", 2, "clip.mpg"},
    {"EmptyPairAlone", "Velnok.exe \"\"", 0, ""},
    {"EmptyPairsThenFinalQuote", "Velnok.exe \"\" \"\"\"", 0, ""},
    {"EmptyPairBeforeName", "Velnok.exe \"\" clip.mpg", 1, "clip.mpg"},
    {"QuotedBlank", "Velnok.exe \" \"", 1, " "},
    {"QuotedNameWithBlanks", "Velnok.exe \"D:\\Clips\\harbour walk.mpg\"", 1,
     "D:\\Clips\\harbour walk.mpg"},
    {"SeveralArgumentsFirstCounts", "Velnok.exe one two three", 3, "one"},
    {"UnclosedQuoteRunsToEnd", "Velnok.exe \"a b\tc", 1, "a b\tc"},
    {"FinalLoneQuote", "Velnok.exe \"", 0, ""},
    {"FinalLoneQuoteThenBlank", "Velnok.exe \" ", 1, " "},
    {"QuotedProgramPath", "\"C:\\Program Files\\Velnok.exe\" clip.mpg", 1, "clip.mpg"},
    {"TouchingPiecesJoin", "Velnok.exe a\"b c\"d\"\"e \"x\"\"y\"", 2, "ab cde"},
    {"QuotesInsideKeepBlanksAtEdges", "Velnok.exe \"  clip \"", 1, "  clip "},
    {"HighBytesAreOrdinary", "Velnok.exe caf\xe9\xa0name next", 2, "caf\xe9\xa0name"},
    {"EmptyPairInsideTokenAddsNothing", "Velnok.exe ab\"\"cd", 1, "abcd"},
    {"UnquotedLongTokenSplitsAt4096", "Velnok.exe " + Long5000, 2, std::string(4096, 'a')},
    // In UTF-8 the cut falls before a character that does not fit whole,
    // which begins the next token; in other code pages each byte is a
    // character of its own.
    {"Utf8CharacterNotCutInTwo", "Velnok.exe " + Prefix4095 + Euro, 2, Prefix4095,
     LineEncoding::Utf8},
    {"Utf8CharacterNotCutInTwoInsideQuotes", "Velnok.exe \"" + Prefix4095 + Euro + "\"", 2,
     Prefix4095, LineEncoding::Utf8},
    {"OtherCodePagesCutAtTheByte", "Velnok.exe " + Prefix4095 + Euro, 2, Prefix4095 + "\xE2"},
    {"NoProgramNameAtAll", "", 0, ""},
};

class ArgumentRule : public ::testing::TestWithParam<ArgumentCase> {};

// An argument as a text of its own.
std::string Argument(std::string_view commandLine, int index,
                     LineEncoding encoding = LineEncoding::Bytes) {
  Token argument;
  ArgumentAt(commandLine, index, argument, encoding);
  return std::string(std::string_view(argument));
}

TEST_P(ArgumentRule, CountAndFirstArgument) {
  const ArgumentCase& c = GetParam();
  Token scratch;
  EXPECT_EQ(CountArguments(c.CommandLine, scratch), c.Count);
  EXPECT_EQ(Argument(c.CommandLine, 1, c.Encoding), c.First);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ArgumentRule, ::testing::ValuesIn(ArgumentCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ArgumentRuleLimits, LongUnquotedTokenContinuesAsNextArgument) {
  const std::string line = "Velnok.exe " + Long5000 + " tail";
  // The first 4096 characters are argument 1, the other 904 are argument 2, and "tail" moves to 3.
  EXPECT_EQ(Argument(line, 2), std::string(5000 - 4096, 'a'));
  EXPECT_EQ(Argument(line, 3), "tail");
}

// Where a long quoted run stops is ours to choose; no token may pass the limit.
TEST(ArgumentRuleLimits, LongQuotedRunNeverGivesMoreThan4096) {
  const std::string line = "Velnok.exe \"" + std::string(3000, 'b') + " " + Long5000 + "\" tail";
  std::size_t position = 0;
  Token token;
  for (TakeToken(line, position, token); !token.empty(); TakeToken(line, position, token)) {
    EXPECT_LE(token.size(), MaxTokenLength);
    EXPECT_EQ(std::string_view(token).find('"'), std::string::npos);
  }
  EXPECT_EQ(Argument(line, 1).size(), MaxTokenLength);
}

// The programs keep one token and take into it again.
TEST(ArgumentRuleLimits, ATokenTakenIntoAgainHoldsOnlyTheNewOne) {
  Token argument;
  ArgumentAt("Velnok.exe a-long-name short", 1, argument);
  ArgumentAt("Velnok.exe a-long-name short", 2, argument);
  EXPECT_EQ(std::string_view(argument), "short");
  ArgumentAt("Velnok.exe a-long-name short", 3, argument);
  EXPECT_TRUE(argument.empty());
}

TEST(ArgumentRuleLimits, ArgumentZeroIsTheFirstToken) {
  EXPECT_EQ(Argument("\"C:\\My Apps\\Velnok.exe\" x", 0), "C:\\My Apps\\Velnok.exe");
  EXPECT_EQ(Argument("Velnok.exe x", 5), "");
}

TEST(ArgumentRuleOnSystem, ReadsTheCommandLineAfreshEachTime) {
  testing::FakeSystem system;
  system.CommandLineText = "Velnok.exe first";
  Token scratch;
  EXPECT_EQ(ParamCount(system, scratch), 1);
  system.CommandLineText = "Velnok.exe second";
  Token argument;
  ParamStr(system, 1, argument);
  EXPECT_EQ(std::string_view(argument), "second");
  EXPECT_EQ(system.CommandLineReads, 2);
}

}  // namespace
}  // namespace velnok
