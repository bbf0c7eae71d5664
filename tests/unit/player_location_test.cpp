#include "launcher/player_location.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "rtl/held_key.h"
#include "tests/support/fake_system.h"

namespace velnok {
namespace {

using ::testing::ElementsAre;
using testing::FakeSystem;
using testing::FakeValue;

const std::string AppPaths = AppPathsKey;
const std::string Settings = PlayerSettingsKey;
const std::string PlayerExe = "C:\\Media Apps\\Player\\mplayer2.exe";

// Stores the text with its closing NUL, as the size counts it: a path of 8 characters gives a
// value of 9 bytes. Cases that need a value without the NUL build the FakeValue themselves.
FakeValue Text(const std::string& text, std::uint32_t type = RegSz) {
  return FakeValue{type, text + '\0'};
}

// `text`, its NUL, then padding up to `size` bytes.
std::string Padded(const std::string& text, std::size_t size) {
  std::string data = text + '\0';
  data.resize(size, 'x');
  return data;
}

class PlayerLocation : public ::testing::Test {
 protected:
  void SetDefault(const FakeValue& value) { system_.Keys[AppPaths].Values[""] = value; }
  void SetSettings(const FakeValue& value) {
    system_.Keys[Settings].Values[PlayerPathValue] = value;
  }
  std::string Locate() {
    FixedText path;
    const Expected<void> located = LocatePlayer(system_, path, stored_);
    EXPECT_TRUE(located) << located.Error().Message;
    EXPECT_EQ(KeyHeldNow(), 0u);
    EXPECT_TRUE(system_.MemoryHeld.empty());
    return std::string(std::string_view(path));
  }
  // Runs the lookup expecting it to fail; returns the failure's message.
  std::string LocateFailing(const char* className = "ERegistryException") {
    FixedText path;
    const Expected<void> located = LocatePlayer(system_, path, stored_);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(KeyHeldNow(), 0u);
    EXPECT_TRUE(system_.MemoryHeld.empty());
    if (located) {
      ADD_FAILURE() << "no " << className;
      return "";
    }
    const Failure& failure = located.Error();
    EXPECT_STREQ(failure.ClassName, className);
    EXPECT_NE(failure.RaisedAt, nullptr);
    // Offered to the system's filter where it arose, at the same code.
    EXPECT_EQ(system_.OfferedCodes, std::vector<std::uint32_t>{ProgramFailureCode});
    EXPECT_EQ(system_.OfferedAddresses, std::vector<const void*>{failure.RaisedAt});
    return failure.Message;
  }

  FakeSystem system_;
  // Where an expandable path is kept while it is expanded.
  FixedText stored_;
};

// The calls of each case, in order.
TEST_F(PlayerLocation, DefaultValueOfFirstKeyIsRead) {
  SetDefault(Text(PlayerExe));
  SetSettings(Text("C:\\other.exe"));
  EXPECT_EQ(Locate(), PlayerExe);
  // A trace entry is the kind of call, a blank and the value name. The default value's name is
  // empty, hence the blank at the end of "size " and the two blanks in "size  fails".
  EXPECT_THAT(system_.RegistryTrace(),
              ElementsAre("open " + AppPaths, "size ", "data ", "close"));
}

TEST_F(PlayerLocation, FirstKeyWithoutDefaultValueEndsTheLookup) {
  system_.Keys[AppPaths];
  // A usable path in the second key proves the rule: once the first key opens, its missing value
  // is the answer and the second key is not opened.
  SetSettings(Text("C:\\other.exe"));
  EXPECT_EQ(Locate(), "");
  EXPECT_THAT(system_.RegistryTrace(), ElementsAre("open " + AppPaths, "size  fails", "close"));
}

TEST_F(PlayerLocation, SecondKeyIsTriedWhenFirstDoesNotOpen) {
  SetSettings(Text(PlayerExe));
  EXPECT_EQ(Locate(), PlayerExe);
  EXPECT_THAT(system_.RegistryTrace(),
              ElementsAre("open " + AppPaths + " fails", "open " + Settings, "size Player.Path",
                          "data Player.Path", "close"));
}

TEST_F(PlayerLocation, FirstKeyRefusingAccessCountsAsAbsent) {
  // The key exists and holds a path of its own, so returning refused.exe would show that the
  // result of the open call had been ignored.
  system_.Keys[AppPaths].OpenResult = testing::ErrorAccessDenied;
  SetDefault(Text("C:\\refused.exe"));
  SetSettings(Text(PlayerExe));
  EXPECT_EQ(Locate(), PlayerExe);
}

TEST_F(PlayerLocation, NeitherKeyOpens) {
  EXPECT_EQ(Locate(), "");
  // No "close" follows, because no key was opened.
  EXPECT_THAT(system_.RegistryTrace(),
              ElementsAre("open " + AppPaths + " fails", "open " + Settings + " fails"));
}

TEST_F(PlayerLocation, SecondKeyWithoutValue) {
  system_.Keys[Settings];
  EXPECT_EQ(Locate(), "");
  EXPECT_THAT(system_.RegistryTrace(),
              ElementsAre("open " + AppPaths + " fails", "open " + Settings,
                          "size Player.Path fails", "close"));
}

// What each call is handed, as the registry functions expect it.
TEST_F(PlayerLocation, CallsCarryTheirExactArguments) {
  SetDefault(Text(PlayerExe));
  Locate();
  const auto& calls = system_.RegistryCalls;
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].Key, HkeyLocalMachine);
  EXPECT_EQ(calls[0].Options, 0u);
  EXPECT_EQ(calls[0].Access, KeyRead);
  EXPECT_EQ(calls[0].HandleBefore, 0u);
  for (const auto* query : {&calls[1], &calls[2]}) {
    EXPECT_EQ(query->Key, calls[3].Key);
    EXPECT_TRUE(query->ReservedNull);
    EXPECT_FALSE(query->TypeNull);
  }
  EXPECT_TRUE(calls[1].DataNull);
  EXPECT_EQ(calls[1].SizeBefore, 0u);
  EXPECT_FALSE(calls[2].DataNull);
  EXPECT_EQ(calls[2].TypeBefore, RegNone);
  EXPECT_EQ(calls[2].SizeBefore, PlayerExe.size() + 1);
  EXPECT_EQ(system_.MemoryAsked, std::vector<std::uint32_t>{static_cast<std::uint32_t>(PlayerExe.size() + 1)});
  EXPECT_TRUE(system_.OpenKeys.empty());
}

struct ValueCase {
  const char* Name;
  FakeValue Value;
  std::string Expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.Name; }

const ValueCase ValueCases[] = {
    {"SizeZeroString", {RegSz, ""}, ""},
    {"SizeZeroDword", {RegDword, ""}, ""},
    {"SizeZeroBinary", {RegBinary, ""}, ""},
    {"EmptyString", {RegSz, std::string(1, '\0')}, ""},
    {"EmbeddedNul", {RegSz, std::string("C:\\a.exe\0junk\0", 14)}, "C:\\a.exe"},
    {"NoNul", {RegSz, "C:\\a.exe"}, "C:\\a.exe"},
    {"ShortWrite", {RegSz, std::string("C:\\a.exe\0", 9), 40}, "C:\\a.exe"},
    {"ShortWriteWithoutNul", {RegSz, "C:\\a.exe", 40}, "C:\\a.exe"},
    {"BlanksQuotesAndPercentKept", {RegSz, std::string("\"C:\\x y\\%HOME%.exe\"  \0", 22)},
     "\"C:\\x y\\%HOME%.exe\"  "},
    {"HighBytesKept", {RegSz, std::string("C:\\caf\xe9\\p.exe\0", 14)}, "C:\\caf\xe9\\p.exe"},
    // The size query counts too few bytes, or the value grew before the data
    // query: the data query's answer gives the size.
    {"SizeQueryTooSmall", {RegSz, "C:\\longer.exe", 4}, "C:\\longer.exe"},
    // Far larger than the longest command line, but its text is short.
    {"LargeValueWithShortPath", {RegSz, Padded("C:\\a.exe", 40000)}, "C:\\a.exe"},
};

// PlayerLocation is a plain fixture, so the parameter comes in through WithParamInterface.
class ValueRule : public PlayerLocation, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueRule, UnderEitherKey) {
  SetDefault(GetParam().Value);
  EXPECT_EQ(Locate(), GetParam().Expected);
  // Without the first key the next lookup has to go on to the second, which gets the same value
  // under its own name.
  system_.Keys.erase(AppPaths);
  SetSettings(GetParam().Value);
  EXPECT_EQ(Locate(), GetParam().Expected);
  EXPECT_TRUE(system_.OpenKeys.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ValueRule, ::testing::ValuesIn(ValueCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PlayerLocation, SizeZeroMakesNoDataQuery) {
  SetDefault({RegDword, ""});
  Locate();
  // The size alone ends the read, before the type is looked at: a DWORD with no bytes is no
  // failure.
  EXPECT_THAT(system_.RegistryTrace(), ElementsAre("open " + AppPaths, "size ", "close"));
}

// In UTF-8, the programs' code page, each of the three Chinese characters
// takes three bytes where its stored UTF-16 form takes two: a size query
// may count the stored form. The data query then asks for more, and is made
// once more with the size it asked for.
TEST_F(PlayerLocation, DataQueryAskingForMoreIsMadeOnceMoreWithThatSize) {
  const std::string player = "C:\\\xe5\xaa\x92\xe4\xbd\x93\xe5\xba\xab\\mplayer2.exe";
  SetDefault({RegSz, player + '\0', static_cast<std::uint32_t>(player.size() + 1 - 3)});
  EXPECT_EQ(Locate(), player);
  EXPECT_THAT(system_.RegistryTrace(),
              ElementsAre("open " + AppPaths, "size ", "data  fails", "data ", "close"));
  const testing::RegistryCall& again = system_.RegistryCalls[3];
  EXPECT_FALSE(again.DataNull);
  EXPECT_EQ(again.TypeBefore, RegNone);
  EXPECT_EQ(again.SizeBefore, player.size() + 1);
  EXPECT_EQ(system_.MemoryAsked,
            (std::vector<std::uint32_t>{static_cast<std::uint32_t>(player.size() + 1 - 3),
                                        static_cast<std::uint32_t>(player.size() + 1)}));
  EXPECT_TRUE(system_.OfferedCodes.empty());
}

TEST_F(PlayerLocation, SecondAskForMoreRaisesWithoutAThirdQuery) {
  // The size query reports 4 and the last member makes the data query ask for 8. The value has 13
  // bytes, so the query made with 8 fails as well, and the read gives up there.
  SetDefault({RegSz, "C:\\longer.exe", 4, 0, {}, {}, 8});
  EXPECT_EQ(LocateFailing(), "Failed to get data for ''");
  EXPECT_THAT(system_.RegistryTrace(),
              ElementsAre("open " + AppPaths, "size ", "data  fails", "data  fails", "close"));
  EXPECT_EQ(system_.RegistryCalls[3].SizeBefore, 8u);
}

// A value of any size is read into a buffer of that size, which the
// system may not give; the path is held in place, with room for the
// longest command line. A buffer that cannot be had, or a longer text, is
// storage that cannot be had, raised with the key still open, which is
// then closed; up to that length the path is whole.
TEST_F(PlayerLocation, ValueLongerThanTheRoomIsOutOfMemory) {
  const std::string longest(MaxText, 'p');
  struct {
    const char* Name;
    FakeValue Value;
    const char* Trace;  // of the queries
  } cases[] = {
      {"a text of 100,000 bytes without a NUL", {RegSz, std::string(100000, 'p')}, "data "},
      {"no NUL, one byte more than the longest path", {RegSz, longest + 'p'}, "data "},
      {"a size the system cannot give", {RegSz, Text(PlayerExe).Bytes, 0x7FFFFFFF}, "size "},
      {"asking for more than the system can give",
       {RegSz, longest + '\0', 8, 0, {}, {}, 0xFFFFFFF0}, "data  fails"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    system_ = FakeSystem();
    SetDefault(c.Value);
    EXPECT_EQ(LocateFailing("EOutOfMemory"), "Out of memory");
    const auto trace = system_.RegistryTrace();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[trace.size() - 2], c.Trace);
    EXPECT_EQ(trace.back(), "close");
  }
  system_ = FakeSystem();
  SetDefault({RegSz, longest});
  EXPECT_EQ(Locate(), longest);
}

struct FailingReadCase {
  const char* Name;
  FakeValue Value;
  const char* MessagePattern;  // %s: the value name
};

void PrintTo(const FailingReadCase& c, std::ostream* os) { *os << c.Name; }

const FailingReadCase FailingReadCases[] = {
    {"Dword", {RegDword, std::string(4, '\1')}, "Invalid data type for '%s'"},
    {"Binary", {RegBinary, "C:\\a.exe"}, "Invalid data type for '%s'"},
    // Read whole, however large, before its type is known.
    {"LargeBinary", {RegBinary, std::string(40000, '\1')}, "Invalid data type for '%s'"},
    {"MultiSz", {RegMultiSz, std::string("C:\\a.exe\0\0", 10)}, "Invalid data type for '%s'"},
    {"None", {RegNone, "x"}, "Invalid data type for '%s'"},
    {"TypeChangedBetweenQueries", {RegSz, "x", {}, 0, {}, RegDword}, "Invalid data type for '%s'"},
    {"DataQueryFails", {RegSz, "C:\\a.exe", {}, 0, testing::ErrorFileNotFound},
     "Failed to get data for '%s'"},
    // A data query asks for more only once: the second time it raises.
    {"ValueGrewAgainBeforeTheSecondDataQuery", {RegSz, "C:\\longer.exe", 4, 0, {}, {}, 8},
     "Failed to get data for '%s'"},
    {"DataQueryAsksForMoreEveryTime", {RegSz, "C:\\a.exe", {}, 0, ErrorMoreData},
     "Failed to get data for '%s'"},
};

class FailingRead : public PlayerLocation,
                    public ::testing::WithParamInterface<FailingReadCase> {
 protected:
  std::string Expected(const std::string& name) {
    std::string pattern = GetParam().MessagePattern;
    // With "Player.Path" the second pattern becomes "Failed to get data for 'Player.Path'". A
    // pattern without %s would make replace throw.
    return pattern.replace(pattern.find("%s"), 2, name);
  }
};

TEST_P(FailingRead, DefaultValueClosesKeyAndStopsLookup) {
  SetDefault(GetParam().Value);
  // A good path in the second key, so that a lookup which wrongly went on after the failure would
  // succeed and be noticed.
  SetSettings(Text(PlayerExe));
  EXPECT_EQ(LocateFailing(), Expected(""));
  const auto trace = system_.RegistryTrace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front(), "open " + AppPaths);
  EXPECT_EQ(trace.back(), "close");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "open " + Settings), 0);
  EXPECT_TRUE(system_.OpenKeys.empty());
}

TEST_P(FailingRead, PlayerPathValueNamesIt) {
  SetSettings(GetParam().Value);
  // The first key does not exist here, so the failure comes from the second key and must carry
  // that value's name.
  EXPECT_EQ(LocateFailing(), Expected("Player.Path"));
  EXPECT_EQ(system_.RegistryTrace().back(), "close");
  EXPECT_TRUE(system_.OpenKeys.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, FailingRead, ::testing::ValuesIn(FailingReadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Memory running out between the two queries ends the program there, with
// no destructor run: the held-key record closes the key before the report.
TEST_F(PlayerLocation, KeyIsClosedWhenMemoryRunsOutDuringARead) {
  SetDefault(Text(PlayerExe));
  testing::EndWithFailureAt(system_, "QueryValue", "size", OutOfMemory(nullptr));
  FixedText path;
  const testing::LeaksIgnored leaksIgnored;
  EXPECT_THROW(static_cast<void>(LocatePlayer(system_, path, stored_)), testing::ProcessEnded);
  EXPECT_THAT(system_.RegistryTrace(), ElementsAre("open " + AppPaths, "size ", "close"));
  EXPECT_EQ(system_.Ends, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(KeyHeldNow(), 0u);
}

// REG_EXPAND_SZ is expanded against the launcher's environment; REG_SZ never.
struct ExpansionCase {
  const char* Name;
  std::uint32_t Type;
  // Makes the system refuse the expansion; the stored text is then used unchanged, and the lookup
  // does not fail.
  bool Refused;
  std::string Stored;
  std::string Expected;
};

void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << c.Name; }

const ExpansionCase ExpansionCases[] = {
    {"ExpandSzExpanded", RegExpandSz, false, "%ProgramFiles%\\Player\\mplayer2.exe",
     "C:\\Program Files\\Player\\mplayer2.exe"},
    {"UnsetVariableStays", RegExpandSz, false, "%NOT_SET%\\mplayer2.exe", "%NOT_SET%\\mplayer2.exe"},
    {"RefusedExpansionKeepsText", RegExpandSz, true, "%ProgramFiles%\\p.exe",
     "%ProgramFiles%\\p.exe"},
    {"StringNeverExpanded", RegSz, false, "%ProgramFiles%\\p.exe", "%ProgramFiles%\\p.exe"},
};

class Expansion : public PlayerLocation, public ::testing::WithParamInterface<ExpansionCase> {};

TEST_P(Expansion, OfPlayerPath) {
  // Only this variable is set, so %NOT_SET% has nothing to stand for and stays in the path as it
  // is.
  system_.Environment["ProgramFiles"] = "C:\\Program Files";
  system_.ExpansionRefused = GetParam().Refused;
  SetSettings(Text(GetParam().Stored, GetParam().Type));
  EXPECT_EQ(Locate(), GetParam().Expected);
  // A refused expansion is recorded as well, so the list is empty only for RegSz, where none may
  // even be tried.
  EXPECT_EQ(system_.Expansions.empty(), GetParam().Type == RegSz);
  // The same calls for all the cases: expansion works on the text already read and needs no
  // further query.
  EXPECT_THAT(system_.RegistryTrace(),
              ElementsAre("open " + AppPaths + " fails", "open " + Settings, "size Player.Path",
                          "data Player.Path", "close"));
}

INSTANTIATE_TEST_SUITE_P(Table, Expansion, ::testing::ValuesIn(ExpansionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace velnok
