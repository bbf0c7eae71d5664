// The reference splitter that the player's command line is checked with must
// itself follow the system's rules, or the fuzz target proves nothing.
#include "tests/support/windows_argv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnok::testing {
namespace {

// Argv starts with the program name, which is split by simpler rules than the arguments after it.
struct SplitCase {
  const char* Name;
  std::string CommandLine;
  std::vector<std::string> Argv;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.Name; }

// Backslashes count only in front of a quote: each pair gives one, and an odd one left over makes
// the quote literal. So a\\\"b gives a\"b, while the four in a\\\\"b c" give two and the quote
// opens a run. The program name knows none of this and ends at its next quote, which is why
// "C:\dir\" keeps its last backslash. An empty line still gives one empty name.
const SplitCase SplitCases[] = {
    // The system's own examples of the argument rules, after a program name.
    {"QuotedRunKeepsBlanks", R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
    {"EscapedQuoteAndLoneBackslash", R"(p "ab\"c" "\\" d)", {"p", "ab\"c", "\\", "d"}},
    {"BackslashesNotBeforeQuoteAreLiteral",
     R"(p a\\\b d"e f"g h)",
     {"p", R"(a\\\b)", "de fg", "h"}},
    {"OddBackslashesBeforeQuote", R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
    {"EvenBackslashesBeforeQuote", R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
    // The program name.
    {"QuotedProgramNameWithBlanks", R"("C:\Media Apps\p.exe" x)", {R"(C:\Media Apps\p.exe)", "x"}},
    {"UnquotedProgramNameEndsAtBlank",
     R"(C:\Media Apps\p.exe x)",
     {R"(C:\Media)", R"(Apps\p.exe)", "x"}},
    {"ProgramNameKnowsNoEscapes", R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},
    {"ArgumentMayTouchQuotedProgramName", R"("p"x y)", {"p", "x", "y"}},
    {"UnclosedProgramName", R"("C:\a b)", {R"(C:\a b)"}},
    {"EmptyQuotedProgramName", R"("" x)", {"", "x"}},
    {"EmptyLine", "", {""}},
    // Separators and edges.
    {"TabsSeparate", "p\ta\t\tb", {"p", "a", "b"}},
    {"OtherControlCharactersAreLiteral", "p a\rb\nc", {"p", "a\rb\nc"}},
    {"TrailingBlanksAddNothing", "p a  \t", {"p", "a"}},
    {"EmptyQuotedArgument", R"(p "" x)", {"p", "", "x"}},
    {"UnclosedRunEndsWithLine", R"(p "a b)", {"p", "a b"}},
    {"TrailingBackslashesDoubledBeforeClosingQuote",
     R"(p "D:\Clips\\" x)",
     {"p", R"(D:\Clips\)", "x"}},
    {"TrailingBackslashesAtEndOfLine", R"(p a\\)", {"p", R"(a\\)"}},
    {"PiecesJoin", R"(p a"b c"d)", {"p", "ab cd"}},
};

class WindowsArgv : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WindowsArgv, SplitsAsTheSystemDoes) {
  // Whole vectors are compared, so a missing, extra or misplaced argument fails as surely as a
  // wrong character.
  EXPECT_EQ(SplitWindowsCommandLine(GetParam().CommandLine), GetParam().Argv);
}

// Without this the parameterized test would have no rows to run; a row shows up as
// Table/WindowsArgv.SplitsAsTheSystemDoes/EmptyLine, for example.
INSTANTIATE_TEST_SUITE_P(Table, WindowsArgv, ::testing::ValuesIn(SplitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace velnok::testing
