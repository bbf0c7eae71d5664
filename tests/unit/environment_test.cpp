#include "rtl/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_system.h"

namespace velnok {
namespace {

using testing::FakeSystem;

const std::string Stored = "%ProgramFiles%\\Player\\mplayer2.exe";
const std::string Expanded = "C:\\Program Files\\Player\\mplayer2.exe";

// The expansion of `text`, which succeeds.
std::string Expand(FakeSystem& system, const std::string& text) {
  FixedText expanded;
  const Expected<void> done = ExpandEnvironmentText(system, text.c_str(), expanded);
  EXPECT_TRUE(done);
  EXPECT_FALSE(expanded.Overflowed());
  return std::string(std::string_view(expanded));
}

// The size query and one expansion, whether or not the system wants the
// extra byte of its ANSI form.
TEST(EnvironmentExpansion, OneByteMoreThanReportedIsOffered) {
  for (const std::uint32_t slack : {0u, 1u}) {
    FakeSystem system;
    system.ExpansionSlack = slack;
    system.Environment["ProgramFiles"] = "C:\\Program Files";
    EXPECT_EQ(Expand(system, Stored), Expanded);
    EXPECT_EQ(system.Expansions.size(), 2u);
  }
}

struct GrowthCase {
  const char* Name;
  int Growths;  // how many expansions find the variable longer than before
  std::string Expected;
  std::size_t Calls;
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.Name; }

const GrowthCase GrowthCases[] = {
    {"GrewOnceIsTriedAgain", 1, "C:\\Program Files\\x\\Player\\mplayer2.exe", 3},
    {"GrewThreeTimesStillFits", 3, "C:\\Program Files\\x\\x\\x\\Player\\mplayer2.exe", 5},
    {"GrowingWithoutEndKeepsTheText", 1000, Stored, 1 + MaxExpansionAttempts},
};

// The environment changing between the calls: each expansion after the
// size query first finds the value grown.
class EnvironmentGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(EnvironmentGrowth, RetriedABoundedNumberOfTimes) {
  FakeSystem system;
  system.Environment["ProgramFiles"] = "C:\\Program Files";
  int growths = GetParam().Growths;
  system.BeforeCall = [&system, &growths](const std::string& operation) {
    if (operation == "ExpandEnvironment" && !system.Expansions.empty() && growths > 0) {
      system.Environment["ProgramFiles"] += "\\x";
      --growths;
    }
  };
  EXPECT_EQ(Expand(system, Stored), GetParam().Expected);
  EXPECT_EQ(system.Expansions.size(), GetParam().Calls);
}

INSTANTIATE_TEST_SUITE_P(Table, EnvironmentGrowth, ::testing::ValuesIn(GrowthCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(EnvironmentExpansion, RefusalAtEitherCallKeepsTheText) {
  for (const bool refuseFirst : {true, false}) {
    FakeSystem system;
    system.Environment["ProgramFiles"] = "C:\\Program Files";
    system.BeforeCall = [&system, refuseFirst](const std::string& operation) {
      if (operation == "ExpandEnvironment" && (refuseFirst || !system.Expansions.empty())) {
        system.ExpansionRefused = true;
      }
    };
    EXPECT_EQ(Expand(system, Stored), Stored);
  }
}

// A result longer than the longest command line cannot be held: the
// failure of exhausted memory, offered where it arose. Up to that length
// the result is whole.
TEST(EnvironmentExpansion, LongestResultKeptLongerOneIsOutOfMemory) {
  for (const std::size_t length : {MaxText - 1, MaxText + 1}) {
    FakeSystem system;
    system.ExpansionSlack = 0;
    // "%V%" expands to `length` characters; the size counts the NUL.
    system.Environment["V"] = std::string(length, 'v');
    FixedText expanded;
    const Expected<void> done = ExpandEnvironmentText(system, "%V%", expanded);
    if (length < MaxText) {
      ASSERT_TRUE(done);
      EXPECT_EQ(std::string_view(expanded), std::string(length, 'v'));
      EXPECT_TRUE(system.OfferedCodes.empty());
    } else {
      ASSERT_FALSE(done);
      EXPECT_STREQ(done.Error().ClassName, "EOutOfMemory");
      EXPECT_EQ(system.OfferedCodes, std::vector<std::uint32_t>{ProgramFailureCode});
      EXPECT_EQ(system.OfferedAddresses, std::vector<const void*>{done.Error().RaisedAt});
      EXPECT_EQ(system.Expansions.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace velnok
