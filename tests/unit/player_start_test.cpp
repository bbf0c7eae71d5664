#include "launcher/player_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/fake_system.h"

namespace velnok {
namespace {

struct QuotingCase {
  const char* Name;
  std::string PlayerPath;
  std::string FirstArgument;
  std::string Expected;  // with the window-mode switches
};

void PrintTo(const QuotingCase& c, std::ostream* os) { *os << c.Name; }

const QuotingCase QuotingCases[] = {
    {"PathWithBlanksQuoted", "C:\\Media Apps\\Player\\mplayer2.exe", "D:\\Clips\\harbour walk.mpg",
     "\"C:\\Media Apps\\Player\\mplayer2.exe\" /play /close \"D:\\Clips\\harbour walk.mpg\""},
    {"QuotedPathKept", "\"C:\\Media Apps\\mplayer2.exe\"", "a.mpg",
     "\"C:\\Media Apps\\mplayer2.exe\" /play /close \"a.mpg\""},
    {"QuotedPathWithSwitchKept", "\"C:\\p.exe\" /x", "a.mpg", "\"C:\\p.exe\" /x /play /close \"a.mpg\""},
    {"PathTrailingBlankStaysInside", "C:\\p.exe ", "a", "\"C:\\p.exe \" /play /close \"a\""},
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

class CommandLineBuilding : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(CommandLineBuilding, JoinsQuotedPieces) {
  const QuotingCase& c = GetParam();
  EXPECT_EQ(PlayerCommandLine(c.PlayerPath, VelnokwVariant.SwitchText, c.FirstArgument), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineBuilding, ::testing::ValuesIn(QuotingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class PlayerStart : public ::testing::Test {
 protected:
  PlayerStart() {
    system_.CommandLineText = "Velnok.exe \"D:\\Clips\\harbour walk.mpg\" second";
    state_.PlayerPath = "C:\\Media Apps\\Player\\mplayer2.exe";
  }
  testing::FakeSystem system_;
  ProgramState state_;
};

TEST_F(PlayerStart, BothVariantsExactCommandLines) {
  struct {
    const LaunchVariant& Variant;
    std::string Expected;
  } cases[] = {
      {VelnokVariant,
       "\"C:\\Media Apps\\Player\\mplayer2.exe\" /play /close /fullscreen \"D:\\Clips\\harbour walk.mpg\""},
      {VelnokwVariant,
       "\"C:\\Media Apps\\Player\\mplayer2.exe\" /play /close \"D:\\Clips\\harbour walk.mpg\""},
  };
  EXPECT_EQ(cases[0].Expected.size(), 88u);
  EXPECT_EQ(cases[1].Expected.size(), 76u);
  for (const auto& c : cases) {
    testing::FakeSystem system;
    system.CommandLineText = system_.CommandLineText;
    ProgramState state;
    state.PlayerPath = state_.PlayerPath;
    EXPECT_EQ(StartPlayer(system, c.Variant, state), 0u);
    ASSERT_EQ(system.Starts.size(), 1u);
    EXPECT_EQ(system.Starts[0].CommandLine, c.Expected);
    EXPECT_EQ(state.PlayerPath, c.Expected);
    EXPECT_TRUE(system.Messages.empty());
  }
}

TEST_F(PlayerStart, ProcessCreationArguments) {
  StartPlayer(system_, VelnokVariant, state_);
  ASSERT_EQ(system_.Starts.size(), 1u);
  const testing::ProcessStart& start = system_.Starts[0];
  EXPECT_TRUE(start.ApplicationNameNull);
  EXPECT_TRUE(start.ProcessAttributesNull);
  EXPECT_TRUE(start.ThreadAttributesNull);
  EXPECT_FALSE(start.InheritHandles);
  EXPECT_EQ(start.CreationFlags, 0u);
  EXPECT_TRUE(start.EnvironmentNull);
  EXPECT_TRUE(start.CurrentDirectoryNull);
  EXPECT_EQ(start.StartupAddress, &state_.PlayerStartupInfo);
  EXPECT_EQ(start.ProcessAddress, &state_.PlayerProcessInfo);
  // Every byte after cb is zero.
  StartupInfo expected{};
  expected.cb = sizeof(StartupInfo);
  EXPECT_EQ(start.Startup, expected);
  EXPECT_EQ(state_.PlayerProcessInfo.dwProcessId, 4242u);
}

TEST_F(PlayerStart, ReadsTheFirstArgumentAfresh) {
  StartPlayer(system_, VelnokVariant, state_);
  EXPECT_EQ(system_.CommandLineReads, 1);
}

struct StartFailureCase {
  const char* Name;
  std::uint32_t Error;
  std::string SystemText;
  std::string Reason;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.Name; }

const StartFailureCase StartFailureCases[] = {
    {"FileNotFoundCrLfRemoved", 2, "File not found.\r\n", "File not found."},
    {"AccessDeniedLfRemoved", 5, "Access denied.\n", "Access denied."},
    {"NoLineBreak", 193, "Not a valid application.", "Not a valid application."},
    {"NoSystemText", 1234, "", "System error 1234."},
};

class StartFailure : public PlayerStart, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailure, TellsTheUserAndEndsWithStatusOne) {
  system_.ProcessStarts = false;
  system_.StartError = GetParam().Error;
  system_.ErrorTexts[GetParam().Error] = GetParam().SystemText;
  EXPECT_EQ(StartPlayer(system_, VelnokVariant, state_), 1u);
  ASSERT_EQ(system_.Messages.size(), 1u);
  EXPECT_EQ(system_.Messages[0].Text,
            "Windows Media Player could not be started:\r" + GetParam().Reason);
  EXPECT_EQ(system_.Messages[0].Caption, "Error");
  EXPECT_EQ(system_.Messages[0].Type, 0x10u);
  EXPECT_TRUE(system_.Messages[0].OwnerNull);
}

INSTANTIATE_TEST_SUITE_P(Table, StartFailure, ::testing::ValuesIn(StartFailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace velnok
