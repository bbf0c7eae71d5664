/*
 * Runs the whole launcher, RunProgram, against a fake system and checks what each run leaves
 * behind. A table row gives a program variant, a command line and a registry state; the fixture
 * loads these into the fake, and one test body compares the recorded message boxes, registry use,
 * process starts and exit status with the row. A separate test runs both variants without setting
 * a command line and checks the exact bytes of the usage box.
 */
#include "launcher/launch_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "launcher/player_location.h"
#include "listed_variants.h"
#include "tests/support/fake_system.h"

namespace velnok {
namespace {

// Defined ahead of RunCases, as is PlayerExe: objects at namespace scope in one file are
// initialised in order of definition, and the table copies these strings.
const std::string Usage =
    "Usage:  Velnok  <FileName>\r\rWhere <FileName> is the name of the file that you want to "
    "play with\rthe Windows Media Player.";
const std::string PlayerExe = "C:\\Media Apps\\Player\\mplayer2.exe";
// Each program's title and switches, as the list of programs gives them.
const testing::ListedVariant& FullScreen = testing::ListedVelnok;
const testing::ListedVariant& WindowMode = testing::ListedVelnokw;

// SetUp turns each state into fake registry content; MissingProgram also makes the process start
// fail.
enum class Registry { Player, PlayerWithSwitch, NoPlayer, WrongType, MissingProgram };

struct RunCase {
  const char* Name;
  const LaunchVariant* Variant;
  std::string CommandLine;
  Registry Setup;
  // What the user sees, the registry read, the player's command line, the status.
  std::string Text;
  // Caption and Type are compared only when Text is not empty.
  std::string Caption;
  std::uint32_t Type;
  bool RegistryRead;
  // Empty means that no start may be attempted. A start that fails is still recorded, so
  // StartFails gives both a command line and a message.
  std::string PlayerCommandLine;
  std::uint32_t ExitStatus;
};

// Found by GoogleTest through the namespace of RunCase; without it a failing case would be printed
// as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.Name; }

// An empty quoted argument counts as no file name, while a quoted blank is one. Only the first
// argument reaches the player: in StartedFullScreen the trailing b is dropped, and the line is the
// quoted player path, the variant's switches, then the quoted clip path. A missing player still
// ends with status 0; a failed read or start ends with 1.
const RunCase RunCases[] = {
    {"UsageFullScreen", &VelnokVariant, "Velnok.exe", Registry::Player, Usage, FullScreen.Title, 0x30,
     false, "", 0},
    {"UsageWindowModeNamesVelnok", &VelnokwVariant, "Velnokw.exe \"\" ", Registry::Player, Usage,
     WindowMode.Title, 0x30, false, "", 0},
    {"NotFound", &VelnokVariant, "Velnok.exe a.mpg", Registry::NoPlayer,
     "Windows Media Player not found!!!", "Error", 0x10, true, "", 0},
    {"NotFoundWindowMode", &VelnokwVariant, "Velnokw.exe a.mpg", Registry::NoPlayer,
     "Windows Media Player not found!!!", "Error", 0x10, true, "", 0},
    {"StartedFullScreen", &VelnokVariant, "Velnok.exe \"D:\\Clips\\harbour walk.mpg\" b",
     Registry::Player, "", "", 0, true,
     "\"" + PlayerExe + "\"" + FullScreen.SwitchText + "\"D:\\Clips\\harbour walk.mpg\"", 0},
    {"StartedWindowMode", &VelnokwVariant, "Velnokw.exe \"D:\\Clips\\harbour walk.mpg\"",
     Registry::Player, "", "", 0, true,
     "\"" + PlayerExe + "\"" + WindowMode.SwitchText + "\"D:\\Clips\\harbour walk.mpg\"", 0},
    {"RegisteredSwitchStaysASwitch", &VelnokVariant, "Velnok.exe a.mpg", Registry::PlayerWithSwitch,
     "", "", 0, true, "\"C:\\Player2\\mplayer2.exe\" /prefetch:1" + FullScreen.SwitchText + "\"a.mpg\"",
     0},
    {"QuotedBlankIsAFileName", &VelnokVariant, "Velnok.exe \" \"", Registry::Player, "", "", 0,
     true, "\"" + PlayerExe + "\"" + FullScreen.SwitchText + "\" \"", 0},
    {"FailureEscapes", &VelnokVariant, "Velnok.exe a.mpg", Registry::WrongType,
     "Exception ERegistryException in module Velnok.exe at <offset>.\n"
     "Invalid data type for ''.",
     "Application Error", 0x2010, true, "", 1},
    {"StartFails", &VelnokwVariant, "Velnokw.exe a.mpg", Registry::MissingProgram,
     "Windows Media Player could not be started:\rFile not found.", "Error", 0x10, true,
     "\"C:\\missing.exe\"" + WindowMode.SwitchText + "\"a.mpg\"", 1},
};

class LaunchSequence : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    const RunCase& c = GetParam();
    system_.CommandLineText = c.CommandLine;
    // Indexing creates the key and its value. Clearing Keys for NoPlayer destroys what this
    // reference names, so nothing may use it after the switch.
    auto& value = system_.Keys[AppPathsKey].Values[""];
    switch (c.Setup) {
      case Registry::Player: value = {RegSz, PlayerExe + '\0'}; break;
      case Registry::PlayerWithSwitch:
        // The std::string is needed: adding '\0' to a bare literal would be pointer arithmetic and
        // append nothing.
        value = {RegSz, std::string("C:\\Player2\\mplayer2.exe /prefetch:1") + '\0'};
        break;
      case Registry::NoPlayer: system_.Keys.clear(); break;
      case Registry::WrongType: value = {RegDword, std::string(4, '\0')}; break;
      case Registry::MissingProgram:
        value = {RegSz, "C:\\missing.exe"};
        system_.ProcessStarts = false;
        // The expected box ends at "File not found.", so the trailing line break must be trimmed
        // from the system's text.
        system_.ErrorTexts[2] = "File not found.\r\n";
        break;
    }
  }
  // The case's text with <offset> standing for where the fake's module
  // table puts the code that raised the failure.
  std::string ExpectedText() {
    std::string text = GetParam().Text;
    const std::size_t mark = text.find("<offset>");
    // Call this only after RunProgram, which fills LocatedAddresses. With no address the mark
    // stays in the text, so the comparison fails instead of indexing an empty list.
    if (mark == std::string::npos || system_.LocatedAddresses.empty()) return text;
    return text.replace(mark, 8, system_.OffsetInTestProgram(system_.LocatedAddresses[0]));
  }
  testing::FakeSystem system_;
  ProgramState state_;
};

TEST_P(LaunchSequence, EndsOfARun) {
  const RunCase& c = GetParam();
  EXPECT_EQ(RunProgram(system_, *c.Variant, state_), c.ExitStatus);
  // ASSERT leaves the test when the count is wrong, which protects the index on the next line.
  ASSERT_EQ(system_.Ends.size(), 1u);
  EXPECT_EQ(system_.Ends[0], c.ExitStatus);

  if (c.Text.empty()) {
    EXPECT_TRUE(system_.Messages.empty());
  } else {
    ASSERT_EQ(system_.Messages.size(), 1u);
    EXPECT_EQ(system_.Messages[0].Text, ExpectedText());
    EXPECT_EQ(system_.Messages[0].Caption, c.Caption);
    EXPECT_EQ(system_.Messages[0].Type, c.Type);
    EXPECT_TRUE(system_.Messages[0].OwnerNull);
  }
  // False in the usage cases: without a file name the registry must not be touched at all.
  EXPECT_EQ(system_.RegistryTouched(), c.RegistryRead);
  EXPECT_TRUE(system_.OpenKeys.empty());
  if (c.PlayerCommandLine.empty()) {
    EXPECT_TRUE(system_.Starts.empty());
  } else {
    ASSERT_EQ(system_.Starts.size(), 1u);
    EXPECT_EQ(system_.Starts[0].CommandLine, c.PlayerCommandLine);
  }
}

// The row names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, LaunchSequence, ::testing::ValuesIn(RunCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The usage box as shown: 121 bytes, its lines parted by carriage returns
// alone, the same in both programs.
TEST(UsageText, ShownAsTheAgreedBytes) {
  for (const LaunchVariant* variant : {&VelnokVariant, &VelnokwVariant}) {
    testing::FakeSystem system;
    ProgramState state;
    EXPECT_EQ(RunProgram(system, *variant, state), 0u);
    ASSERT_EQ(system.Messages.size(), 1u);
    const std::string& shown = system.Messages[0].Text;
    // 26 bytes for the first line, two returns, 67 for the second line, one return and 25 for the
    // last make 121.
    EXPECT_EQ(shown.size(), 121u);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\r'), 3);
  }
}

}  // namespace
}  // namespace velnok
