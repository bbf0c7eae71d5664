#include "launcher/launch_sequence.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/player_location.h"
#include "tests/unit/fake_system.h"

namespace velnok {
namespace {

const std::string Usage =
    "Usage:  Velnok  <FileName>\r\rWhere <FileName> is the name of the file that you want to "
    "play with\rthe Windows Media Player.";
const std::string PlayerExe = "C:\\Media Apps\\Player\\mplayer2.exe";

enum class Registry { Player, NoPlayer, WrongType, MissingProgram };

struct RunCase {
  const char* Name;
  const LaunchVariant* Variant;
  std::string CommandLine;
  Registry Setup;
  // What the user sees, the registry read, the player's command line, the status.
  std::string Text;
  std::string Caption;
  std::uint32_t Type;
  bool RegistryRead;
  std::string PlayerCommandLine;
  std::uint32_t ExitStatus;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.Name; }

const RunCase RunCases[] = {
    {"UsageFullScreen", &VelnokVariant, "Velnok.exe", Registry::Player, Usage, "Tovarin", 0x30,
     false, "", 0},
    {"UsageWindowModeNamesVelnok", &VelnokwVariant, "Velnokw.exe \"\" ", Registry::Player, Usage,
     "Tovarin (Window mode)", 0x30, false, "", 0},
    {"NotFound", &VelnokVariant, "Velnok.exe a.mpg", Registry::NoPlayer,
     "Windows Media Player not found!!!", "Error", 0x10, true, "", 0},
    {"NotFoundWindowMode", &VelnokwVariant, "Velnokw.exe a.mpg", Registry::NoPlayer,
     "Windows Media Player not found!!!", "Error", 0x10, true, "", 0},
    {"StartedFullScreen", &VelnokVariant, "Velnok.exe \"D:\\Clips\\harbour walk.mpg\" b",
     Registry::Player, "", "", 0, true,
     "\"" + PlayerExe + "\" /play /close /fullscreen \"D:\\Clips\\harbour walk.mpg\"", 0},
    {"StartedWindowMode", &VelnokwVariant, "Velnokw.exe \"D:\\Clips\\harbour walk.mpg\"",
     Registry::Player, "", "", 0, true,
     "\"" + PlayerExe + "\" /play /close \"D:\\Clips\\harbour walk.mpg\"", 0},
    {"QuotedBlankIsAFileName", &VelnokVariant, "Velnok.exe \" \"", Registry::Player, "", "", 0,
     true, "\"" + PlayerExe + "\" /play /close /fullscreen \" \"", 0},
    {"FailureEscapes", &VelnokVariant, "Velnok.exe a.mpg", Registry::WrongType,
     "Exception ERegistryException in module Velnok.exe at 00001234.\n"
     "Invalid data type for ''.",
     "Application Error", 0x2010, true, "", 1},
    {"StartFails", &VelnokwVariant, "Velnokw.exe a.mpg", Registry::MissingProgram,
     "Windows Media Player could not be started:\rFile not found.", "Error", 0x10, true,
     "\"C:\\missing.exe\" /play /close \"a.mpg\"", 1},
};

class LaunchSequence : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    const RunCase& c = GetParam();
    system_.CommandLineText = c.CommandLine;
    auto& value = system_.Keys[AppPathsKey].Values[""];
    switch (c.Setup) {
      case Registry::Player: value = {RegSz, PlayerExe + '\0'}; break;
      case Registry::NoPlayer: system_.Keys.clear(); break;
      case Registry::WrongType: value = {RegDword, std::string(4, '\0')}; break;
      case Registry::MissingProgram:
        value = {RegSz, "C:\\missing.exe"};
        system_.ProcessStarts = false;
        system_.ErrorTexts[2] = "File not found.\r\n";
        break;
    }
  }
  testing::FakeSystem system_;
};

TEST_P(LaunchSequence, EndsOfARun) {
  const RunCase& c = GetParam();
  EXPECT_EQ(RunProgram(system_, *c.Variant), c.ExitStatus);
  ASSERT_EQ(system_.Ends.size(), 1u);
  EXPECT_EQ(system_.Ends[0], c.ExitStatus);

  if (c.Text.empty()) {
    EXPECT_TRUE(system_.Messages.empty());
  } else {
    ASSERT_EQ(system_.Messages.size(), 1u);
    EXPECT_EQ(system_.Messages[0].Text, c.Text);
    EXPECT_EQ(system_.Messages[0].Caption, c.Caption);
    EXPECT_EQ(system_.Messages[0].Type, c.Type);
    EXPECT_TRUE(system_.Messages[0].OwnerNull);
  }
  EXPECT_EQ(system_.RegistryTouched(), c.RegistryRead);
  EXPECT_TRUE(system_.OpenKeys.empty());
  if (c.PlayerCommandLine.empty()) {
    EXPECT_TRUE(system_.Starts.empty());
  } else {
    ASSERT_EQ(system_.Starts.size(), 1u);
    EXPECT_EQ(system_.Starts[0].CommandLine, c.PlayerCommandLine);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchSequence, ::testing::ValuesIn(RunCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(UsageText, IsTheAgreedBytes) {
  EXPECT_EQ(Usage.size(), 121u);
  EXPECT_EQ(Usage.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace velnok
