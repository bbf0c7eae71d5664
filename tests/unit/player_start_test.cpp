/*
 * Checks how a registered player path, a variant's switches and the first command line argument
 * become one command line, and what StartPlayer does with it. Two table-driven suites test the
 * text building alone, through helpers that copy the result out of a FixedText. The remaining
 * tests run StartPlayer against a FakeSystem, which is set up before the call and afterwards holds
 * the recorded starts, messages and offered addresses. ProgramState carries the player path in and
 * the command line, startup record and process record out, so tests that loop over cases build a
 * new system and state for each.
 */
#include "launcher/player_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listed_variants.h"
#include "tests/support/fake_system.h"

namespace velnok {
namespace {

std::string QuotedProgramPath(std::string_view path) {
  FixedText line;
  AppendQuotedProgramPath(line, path);
  // The text is copied because the FixedText it is viewed in ends with this function.
  return std::string(std::string_view(line));
}

std::string PlayerCommandLine(std::string_view path, std::string_view switches,
                              std::string_view argument) {
  FixedText line;
  AppendPlayerCommandLine(line, path, switches, argument);
  // An overflow is reported as a failure of its own, not just as a text that differs.
  EXPECT_FALSE(line.Overflowed());
  return std::string(std::string_view(line));
}

// The exit status of a start that raises no failure.
std::uint32_t Start(testing::FakeSystem& system, const LaunchVariant& variant,
                    ProgramState& state) {
  const Expected<std::uint32_t> status = StartPlayer(system, variant, state);
  // The message is streamed only when the expectation fails, so Error() is not asked of a status
  // that holds a value.
  EXPECT_TRUE(status) << status.Error().Message;
  // The ~0u matches neither 0 nor 1, the statuses the callers expect, so a raised failure also
  // fails their comparison.
  return status ? *status : ~0u;
}

struct QuotingCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* Name;
  std::string PlayerPath;
  std::string FirstArgument;
  std::string Expected;  // with TableSwitches
};

// The switches the table joins in: any text does, whatever the programs'.
constexpr std::string_view TableSwitches = " /play /close ";

// GoogleTest finds this overload by the argument's type and prints the case's name in place of a
// dump of its members.
void PrintTo(const QuotingCase& c, std::ostream* os) { *os << c.Name; }

const QuotingCase QuotingCases[] = {
    {"PathWithBlanksQuoted", "C:\\Media Apps\\Player\\mplayer2.exe", "D:\\Clips\\harbour walk.mpg",
     "\"C:\\Media Apps\\Player\\mplayer2.exe\" /play /close \"D:\\Clips\\harbour walk.mpg\""},
    {"QuotedPathKept", "\"C:\\Media Apps\\mplayer2.exe\"", "a.mpg",
     "\"C:\\Media Apps\\mplayer2.exe\" /play /close \"a.mpg\""},
    {"QuotedPathWithSwitchKept", "\"C:\\p.exe\" /x", "a.mpg", "\"C:\\p.exe\" /x /play /close \"a.mpg\""},
    {"PathTrailingBlankStaysOutside", "C:\\p.exe ", "a", "\"C:\\p.exe\"  /play /close \"a\""},
    {"ArgumentLookingLikeSwitches", "C:\\p.exe", "/fullscreen /x", "\"C:\\p.exe\" /play /close \"/fullscreen /x\""},
    {"ArgumentBlanksAtEdgesKept", "C:\\p.exe", "  a ", "\"C:\\p.exe\" /play /close \"  a \""},
    {"TrailingBackslashDoubled", "C:\\p.exe", "D:\\Clips\\", "\"C:\\p.exe\" /play /close \"D:\\Clips\\\\\""},
    {"TrailingBackslashRunDoubled", "C:\\p.exe", "\\\\srv\\share\\\\",
     "\"C:\\p.exe\" /play /close \"\\\\srv\\share\\\\\\\\\""},
    {"InnerBackslashesUntouched", "C:\\p.exe", "\\\\srv\\a b", "\"C:\\p.exe\" /play /close \"\\\\srv\\a b\""},
    {"OnlyBackslashes", "C:\\p.exe", "\\", "\"C:\\p.exe\" /play /close \"\\\\\""},
    {"HighBytesUnchanged", "C:\\p.exe", "caf\xe9\xa0.mpg", "\"C:\\p.exe\" /play /close \"caf\xe9\xa0.mpg\""},
    {"PercentNotExpandedHere", "C:\\%X%\\p.exe", "%Y%", "\"C:\\%X%\\p.exe\" /play /close \"%Y%\""},
};

// The program part of the registered text, quoted; the rest unchanged.
struct ProgramCase {
  const char* Name;
  std::string Registered;
  std::string Quoted;
  std::string Program;  // as the start-failure text names it
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.Name; }

// An unquoted program ends at the first .exe, in any letter case, that is followed by a blank, a
// tab or the end of the text. In C:\x.exe.old\p.exe /x the first .exe is followed by a dot and is
// passed over, so the quote closes after p.exe. Without such an ending the whole text is quoted,
// switches included. Text that already opens with a quote loses only the blanks and tabs before
// it.
const ProgramCase ProgramCases[] = {
    {"PathWithBlanks", R"(C:\Media Apps\Player\mplayer2.exe)",
     R"("C:\Media Apps\Player\mplayer2.exe")", R"(C:\Media Apps\Player\mplayer2.exe)"},
    {"ProgramThenSwitch", R"(C:\Player2\mplayer2.exe /prefetch:1)",
     R"("C:\Player2\mplayer2.exe" /prefetch:1)", R"(C:\Player2\mplayer2.exe)"},
    {"UpperCaseProgramThenSwitches", R"(C:\Media Apps\Player\MPLAYER2.EXE /nologo /x)",
     R"("C:\Media Apps\Player\MPLAYER2.EXE" /nologo /x)", R"(C:\Media Apps\Player\MPLAYER2.EXE)"},
    {"AlreadyQuoted", R"("C:\Media Apps\Player\mplayer2.exe" /x)",
     R"("C:\Media Apps\Player\mplayer2.exe" /x)", R"(C:\Media Apps\Player\mplayer2.exe)"},
    {"BlanksAndTabsBeforeTheProgramDropped", " \t \"C:\\Media Apps\\mplayer2.exe\" /x",
     R"("C:\Media Apps\mplayer2.exe" /x)", R"(C:\Media Apps\mplayer2.exe)"},
    {"BlanksBeforeAnUnquotedProgramDropped", R"(  C:\Media Apps\p.exe /x)",
     R"("C:\Media Apps\p.exe" /x)", R"(C:\Media Apps\p.exe)"},
    {"NoExeQuotedWhole", R"(C:\Tools\player)", R"("C:\Tools\player")", R"(C:\Tools\player)"},
    {"NoExeWithBlanksQuotedWhole", R"(C:\Media Apps\player /x)", R"("C:\Media Apps\player /x")",
     R"(C:\Media Apps\player /x)"},
    {"MixedCaseExe", R"(C:\p.ExE /x)", R"("C:\p.ExE" /x)", R"(C:\p.ExE)"},
    {"TabEndsTheProgram", "C:\\p.exe\t/x", "\"C:\\p.exe\"\t/x", R"(C:\p.exe)"},
    {"ExeInsideAFolderNameIsNotTheEnd", R"(C:\x.exe.old\p.exe /x)", R"("C:\x.exe.old\p.exe" /x)",
     R"(C:\x.exe.old\p.exe)"},
    {"ExeBeforeBackslashIsNotTheEnd", R"(C:\dir.exe\p.exe)", R"("C:\dir.exe\p.exe")",
     R"(C:\dir.exe\p.exe)"},
    {"ExeWithoutNameStillEnds", R"(C:\.exe /x)", R"("C:\.exe" /x)", R"(C:\.exe)"},
    {"FirstQualifyingExeWins", R"(C:\a.exe b.exe)", R"("C:\a.exe" b.exe)", R"(C:\a.exe)"},
    {"ExeTooShortToMatch", "C:.ex", "\"C:.ex\"", "C:.ex"},
    {"UnclosedQuoteKept", R"("C:\a b\p.exe)", R"("C:\a b\p.exe)", R"(C:\a b\p.exe)"},
    {"HighBytesInPath", "C:\\caf\xe9\\p.exe /x", "\"C:\\caf\xe9\\p.exe\" /x", "C:\\caf\xe9\\p.exe"},
};

class ProgramQuoting : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramQuoting, QuotesTheProgramPartOnly) {
  EXPECT_EQ(QuotedProgramPath(GetParam().Registered), GetParam().Quoted);
  // PlayerProgram is given the quoted form, not the registered one, so this also checks that the
  // two functions agree on where the program ends. With an unclosed quote the program runs to the
  // end of the text.
  EXPECT_EQ(PlayerProgram(QuotedProgramPath(GetParam().Registered)), GetParam().Program);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramQuoting, ::testing::ValuesIn(ProgramCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class CommandLineBuilding : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(CommandLineBuilding, JoinsQuotedPieces) {
  const QuotingCase& c = GetParam();
  // No blanks are added between the pieces: those around the switches come from TableSwitches,
  // which begins and ends with one.
  EXPECT_EQ(PlayerCommandLine(c.PlayerPath, TableSwitches, c.FirstArgument), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineBuilding, ::testing::ValuesIn(QuotingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class PlayerStart : public ::testing::Test {
 protected:
  PlayerStart() {
    // The first argument holds a blank, so it must be taken with its quotes respected, and the
    // word after it must not reach the player.
    system_.CommandLineText = "Velnok.exe \"D:\\Clips\\harbour walk.mpg\" second";
    state_.PlayerPath = "C:\\Media Apps\\Player\\mplayer2.exe";
  }
  testing::FakeSystem system_;
  ProgramState state_;
};

TEST_F(PlayerStart, BothVariantsExactCommandLines) {
  // Each program's switches, as the list of programs gives them.
  const std::string Player = "\"C:\\Media Apps\\Player\\mplayer2.exe\"";
  const std::string File = "\"D:\\Clips\\harbour walk.mpg\"";
  struct {
    const LaunchVariant& Variant;
    std::string Expected;
  } cases[] = {
      {VelnokVariant, Player + testing::ListedVelnok.SwitchText + File},
      {VelnokwVariant, Player + testing::ListedVelnokw.SwitchText + File},
  };
  for (const auto& c : cases) {
    // A new system for each variant keeps the count of starts below to this one start.
    testing::FakeSystem system;
    system.CommandLineText = system_.CommandLineText;
    ProgramState state;
    state.PlayerPath = state_.PlayerPath;
    EXPECT_EQ(Start(system, c.Variant, state), 0u);
    ASSERT_EQ(system.Starts.size(), 1u);
    EXPECT_EQ(system.Starts[0].CommandLine, c.Expected);
    EXPECT_EQ(std::string_view(state.PlayerCommandLine), c.Expected);
    // The quotes go into the command line only; the path in the state stays as it was registered.
    EXPECT_EQ(std::string_view(state.PlayerPath), std::string_view(state_.PlayerPath));
    EXPECT_TRUE(system.Messages.empty());
  }
}

TEST_F(PlayerStart, ProcessCreationArguments) {
  Start(system_, VelnokVariant, state_);
  ASSERT_EQ(system_.Starts.size(), 1u);
  const testing::ProcessStart& start = system_.Starts[0];
  EXPECT_TRUE(start.ApplicationNameNull);
  EXPECT_TRUE(start.ProcessAttributesNull);
  EXPECT_TRUE(start.ThreadAttributesNull);
  EXPECT_FALSE(start.InheritHandles);
  EXPECT_EQ(start.CreationFlags, 0u);
  EXPECT_TRUE(start.EnvironmentNull);
  EXPECT_TRUE(start.CurrentDirectoryNull);
  // The records passed are the state's own, not temporaries, so what the start writes can still be
  // read from the state afterwards.
  EXPECT_EQ(start.StartupAddress, &state_.PlayerStartupInfo);
  EXPECT_EQ(start.ProcessAddress, &state_.PlayerProcessInfo);
  // Every field but cb is zero. That cb is the record's size on Windows,
  // 68 bytes, the Win32 layer checks when it is compiled.
  StartupInfo expected{};
  // Taking cb from the actual record leaves the comparison to the other fields; the check for a
  // nonzero cb below is needed because this copy would accept any value.
  expected.cb = start.Startup.cb;
  EXPECT_EQ(start.Startup, expected);
  EXPECT_NE(start.Startup.cb, 0u);
  EXPECT_EQ(state_.PlayerProcessInfo.dwProcessId, 4242u);
}

TEST_F(PlayerStart, ReadsTheFirstArgumentAfresh) {
  Start(system_, VelnokVariant, state_);
  // The count is exact: a second read during one start fails the test as much as none.
  EXPECT_EQ(system_.CommandLineReads, 1);
}

struct StartFailureCase {
  const char* Name;
  std::uint32_t Error;
  // Registered under the error number; an empty text leads to the "System error" wording with the
  // number in decimal.
  std::string SystemText;
  std::string Reason;  // the player's path being C:\Media Apps\Player\mplayer2.exe
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.Name; }

// %1 is replaced by the program's path unless another % stands before it or a further digit
// follows, so %%1 and %10 stay as written. In %1!s! only the %1 is replaced and !s! remains. Line
// breaks are cut from the end alone: a, CR LF, b, CR LF keeps its inner break.
const StartFailureCase StartFailureCases[] = {
    {"FileNotFoundCrLfRemoved", 2, "File not found.\r\n", "File not found."},
    {"AccessDeniedLfRemoved", 5, "Access denied.\n", "Access denied."},
    {"NoLineBreak", 193, "Not a valid application.", "Not a valid application."},
    {"NoSystemText", 1234, "", "System error 1234."},
    {"ProgramFilledIn", 193, "%1 is not a valid Win32 application.\r\n",
     "C:\\Media Apps\\Player\\mplayer2.exe is not a valid Win32 application."},
    {"OtherInsertsLeftAsWritten", 1, "%1 %2 %10 %%1 %1!s! 100%",
     "C:\\Media Apps\\Player\\mplayer2.exe %2 %10 %%1 C:\\Media Apps\\Player\\mplayer2.exe!s! 100%"},
    {"OnlyLineBreaksAtTheEndRemoved", 2, "a\r\nb\r\n", "a\r\nb"},
};

// Takes the system and state from PlayerStart and adds only the parameter, as WithParamInterface
// brings no second Test base.
class StartFailure : public PlayerStart, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailure, TellsTheUserAndEndsWithStatusOne) {
  system_.ProcessStarts = false;
  system_.StartError = GetParam().Error;
  system_.ErrorTexts[GetParam().Error] = GetParam().SystemText;
  // A process that cannot be started is an ordinary status of 1, not a raised failure, so the
  // helper's own expectation still holds here.
  EXPECT_EQ(Start(system_, VelnokVariant, state_), 1u);
  ASSERT_EQ(system_.Messages.size(), 1u);
  EXPECT_EQ(system_.Messages[0].Text,
            "Windows Media Player could not be started:\r" + GetParam().Reason);
  EXPECT_EQ(system_.Messages[0].Caption, "Error");
  EXPECT_EQ(system_.Messages[0].Type, 0x10u);
  EXPECT_TRUE(system_.Messages[0].OwnerNull);
}

INSTANTIATE_TEST_SUITE_P(Table, StartFailure, ::testing::ValuesIn(StartFailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The program named is the one started: without the switches that the
// registration carries, and without its quotes.
TEST_F(PlayerStart, StartFailureNamesTheProgramOnly) {
  // All three registrations name the same program, so one expected message serves them all.
  for (const std::string registered :
       {R"(C:\Player2\mplayer2.exe /prefetch:1)", R"("C:\Player2\mplayer2.exe" /prefetch:1)",
        R"(  "C:\Player2\mplayer2.exe" /prefetch:1)"}) {
    testing::FakeSystem system;
    system.CommandLineText = system_.CommandLineText;
    system.ProcessStarts = false;
    system.StartError = 193;
    system.ErrorTexts[193] = "%1 is not a valid Win32 application.\r\n";
    ProgramState state;
    state.PlayerPath = registered;
    EXPECT_EQ(Start(system, VelnokVariant, state), 1u);
    ASSERT_EQ(system.Messages.size(), 1u);
    EXPECT_EQ(system.Messages[0].Text,
              "Windows Media Player could not be started:\r"
              "C:\\Player2\\mplayer2.exe is not a valid Win32 application.");
  }
}

// A command line longer than the system takes (32,767 characters, its NUL
// included) is never handed to it: the failure of storage that cannot be
// had, offered where it arose, with PlayerCommandLine left empty. The
// longest line is started.
TEST_F(PlayerStart, CommandLineLongerThanTheSystemTakesIsOutOfMemory) {
  system_.CommandLineText = "Velnok.exe a";
  // The quotes around the path and the argument, the switches, the "a".
  const std::size_t around = 2 + std::string_view(VelnokVariant.SwitchText).size() + 3;
  // The first length fills the line to exactly MaxText characters, the second goes one past it.
  for (const std::size_t length : {MaxText - around, MaxText - around + 1}) {
    testing::FakeSystem system;
    system.CommandLineText = system_.CommandLineText;
    ProgramState state;
    // A run of p has no .exe in it, so it is quoted whole and grows by exactly the two quotes
    // counted above.
    state.PlayerPath = std::string(length, 'p');
    // Called directly, since the Start helper would record the expected failure as a test failure.
    const Expected<std::uint32_t> status = StartPlayer(system, VelnokVariant, state);
    if (length + around <= MaxText) {
      ASSERT_TRUE(status);
      ASSERT_EQ(system.Starts.size(), 1u);
      // The added 1 is the terminating NUL, so the line itself holds 32,766 characters.
      EXPECT_EQ(system.Starts[0].CommandLine.size() + 1, 32767u);
    } else {
      ASSERT_FALSE(status);
      EXPECT_STREQ(status.Error().ClassName, "EOutOfMemory");
      // The comparison with a one-element vector also requires that the failure was offered
      // exactly once.
      EXPECT_EQ(system.OfferedAddresses, std::vector<const void*>{status.Error().RaisedAt});
      EXPECT_TRUE(system.Starts.empty());
      EXPECT_TRUE(state.PlayerCommandLine.empty());
    }
  }
}

}  // namespace
}  // namespace velnok
