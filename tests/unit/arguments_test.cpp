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
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.Name; }

const std::string Long5000(5000, 'a');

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
    {"NoProgramNameAtAll", "", 0, ""},
};

class ArgumentRule : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentRule, CountAndFirstArgument) {
  const ArgumentCase& c = GetParam();
  EXPECT_EQ(CountArguments(c.CommandLine), c.Count);
  EXPECT_EQ(ArgumentAt(c.CommandLine, 1).View(), c.First);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentRule, ::testing::ValuesIn(ArgumentCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ArgumentRuleLimits, LongUnquotedTokenContinuesAsNextArgument) {
  const std::string line = "Velnok.exe " + Long5000 + " tail";
  EXPECT_EQ(ArgumentAt(line, 2).View(), std::string(5000 - 4096, 'a'));
  EXPECT_EQ(ArgumentAt(line, 3).View(), "tail");
}

// Where a long quoted run stops is ours to choose; no token may pass the limit.
TEST(ArgumentRuleLimits, LongQuotedRunNeverGivesMoreThan4096) {
  const std::string line = "Velnok.exe \"" + std::string(3000, 'b') + " " + Long5000 + "\" tail";
  std::size_t position = 0;
  for (Token token = TakeToken(line, position); !token.Empty();
       token = TakeToken(line, position)) {
    EXPECT_LE(token.Length, MaxTokenLength);
    EXPECT_EQ(token.View().find('"'), std::string::npos);
  }
  EXPECT_EQ(ArgumentAt(line, 1).View().size(), MaxTokenLength);
}

TEST(ArgumentRuleLimits, ArgumentZeroIsTheFirstToken) {
  EXPECT_EQ(ArgumentAt("\"C:\\My Apps\\Velnok.exe\" x", 0).View(), "C:\\My Apps\\Velnok.exe");
  EXPECT_EQ(ArgumentAt("Velnok.exe x", 5).View(), "");
}

TEST(ArgumentRuleOnSystem, ReadsTheCommandLineAfreshEachTime) {
  testing::FakeSystem system;
  system.CommandLineText = "Velnok.exe first";
  EXPECT_EQ(ParamCount(system), 1);
  system.CommandLineText = "Velnok.exe second";
  EXPECT_EQ(ParamStr(system, 1).View(), "second");
  EXPECT_EQ(system.CommandLineReads, 2);
}

}  // namespace
}  // namespace velnok
