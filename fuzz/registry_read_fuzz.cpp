// Player location against a registry that may hold anything and fail at
// any call: it finds a text, finds nothing, or gives one of its two
// registry failures, offered to the system where it arose, and it never
// leaves a key open.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "launcher/player_location.h"
#include "rtl/held_key.h"
#include "tests/support/fake_system.h"

namespace velnok::fuzz {
namespace {

using testing::FakeSystem;
using testing::FakeValue;
using Environment = std::map<std::string, std::string>;

// Far above any path, far below what could exhaust the harness's memory.
constexpr std::uint32_t MaxReportedSize = 64 * 1024;
constexpr std::size_t MaxValueBytes = 4096;

struct ScriptedKey {
  const char* Name;
  const char* ValueName;
  const char* DecoyName;  // a value the lookup must not read
};

const ScriptedKey ScriptedKeys[] = {
    {AppPathsKey, "", PlayerPathValue},
    {PlayerSettingsKey, PlayerPathValue, ""},
};

// The outcome of one lookup: the path found (empty when none), or the
// class and message of the failure.
struct Outcome {
  bool Raised = false;
  std::string Text;
  std::string ClassName;
  bool operator==(const Outcome&) const = default;
};

const Outcome OutOfMemory{true, "Out of memory", "EOutOfMemory"};

std::int32_t FailureCode(FuzzedDataProvider& in) {
  // Not found, access denied, invalid handle, more data, key deleted.
  constexpr std::int32_t Usual[] = {2, 5, 6, 234, 1018};
  const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(Usual));
  if (pick < std::size(Usual)) return Usual[pick];
  const auto code = in.ConsumeIntegral<std::int32_t>();
  return code == ErrorSuccess ? -1 : code;
}

// Mostly the codes a value can have; now and then any code at all.
std::uint32_t TypeCode(FuzzedDataProvider& in) {
  const auto pick = in.ConsumeIntegralInRange<std::uint32_t>(0, 12);
  return pick <= 11 ? pick : in.ConsumeIntegral<std::uint32_t>();
}

// An input that has run out reads as the minimum, so the rare case is the
// maximum: a short input scripts a registry that works.
bool OneIn(FuzzedDataProvider& in, int n) { return in.ConsumeIntegralInRange(1, n) == n; }

FakeValue ScriptedValue(FuzzedDataProvider& in) {
  FakeValue value;
  value.Type = TypeCode(in);
  if (in.ConsumeBool()) {
    value.ReportedSize = in.ConsumeIntegralInRange<std::uint32_t>(0, MaxReportedSize);
  }
  if (OneIn(in, 8)) value.SizeQueryResult = FailureCode(in);
  if (OneIn(in, 8)) value.DataQueryResult = FailureCode(in);
  if (OneIn(in, 4)) value.DataQueryType = TypeCode(in);
  if (OneIn(in, 8)) {
    value.MoreDataSize = in.ConsumeIntegralInRange<std::uint32_t>(0, MaxReportedSize);
  }
  value.Bytes = in.ConsumeRandomLengthString(MaxValueBytes);
  return value;
}

std::string Without(std::string text, char unwanted) {
  text.erase(std::remove(text.begin(), text.end(), unwanted), text.end());
  return text;
}

// A few names that values can refer to, so that references do get replaced;
// their values may be empty or hold percent signs of their own.
void ScriptEnvironment(FuzzedDataProvider& in, FakeSystem& system) {
  system.ExpansionRefused = OneIn(in, 8);
  for (const char* name : {"P", "Q", "ProgramFiles"}) {
    if (in.ConsumeBool()) {
      system.Environment[name] = Without(in.ConsumeRandomLengthString(64), '\0');
    }
  }
  // Whether the system wants the extra byte of its ANSI form; by default it does.
  system.ExpansionSlack = in.ConsumeBool() ? 0 : 1;
}

// Now and then the system gives less memory than a value may need.
void ScriptMemory(FuzzedDataProvider& in, FakeSystem& system) {
  if (OneIn(in, 8)) {
    system.MemoryLimit = in.ConsumeIntegralInRange<std::uint32_t>(0, MaxReportedSize);
  }
}

void ScriptRegistry(FuzzedDataProvider& in, FakeSystem& system) {
  for (const ScriptedKey& scripted : ScriptedKeys) {
    if (!in.ConsumeBool()) continue;
    testing::FakeKey& key = system.Keys[scripted.Name];
    if (!in.ConsumeBool()) key.OpenResult = FailureCode(in);
    if (in.ConsumeBool()) key.Values[scripted.ValueName] = ScriptedValue(in);
    key.Values[scripted.DecoyName].Bytes = std::string("C:\\decoy.exe\0", 13);
  }
}

// The system's expansion, put differently from the fake's scan: between
// two percent signs stands a name; a set name gives way to its value along
// with both signs, any other sign stays and may open the next reference.
std::string ExpectedExpansion(const std::string& text, const Environment& environment) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == '%') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  std::string expanded = pieces[0];
  for (std::size_t k = 1; k < pieces.size();) {
    const auto variable = environment.find(pieces[k]);
    if (k + 1 < pieces.size() && variable != environment.end()) {
      expanded += variable->second + pieces[k + 1];
      k += 2;
    } else {
      expanded += '%' + pieces[k];
      k += 1;
    }
  }
  return expanded;
}

Outcome ExpectedRead(const FakeSystem& system, const FakeValue* value, const std::string& name) {
  if (value == nullptr || value->SizeQueryResult != ErrorSuccess) return {};
  const std::uint32_t size =
      value->ReportedSize.value_or(static_cast<std::uint32_t>(value->Bytes.size()));
  if (size == 0) return {};
  // The buffer is of exactly the size reported, whatever it is, and the
  // system may not give it.
  if (size > system.MemoryLimit) return OutOfMemory;
  Outcome failed{true, "Failed to get data for '" + name + "'", "ERegistryException"};
  if (value->DataQueryResult) return failed;
  // A buffer of the reported size that cannot take the bytes asks for more:
  // one more data query, into a buffer of the size asked for, which must
  // take them.
  const auto bytes = static_cast<std::uint32_t>(value->Bytes.size());
  if (bytes > size) {
    const std::uint32_t asked = value->MoreDataSize.value_or(bytes);
    if (asked == 0 || asked > system.MemoryLimit) return OutOfMemory;
    if (bytes > asked) return failed;
  }
  const std::uint32_t type = value->DataQueryType.value_or(value->Type);
  if (type != RegSz && type != RegExpandSz) {
    return {true, "Invalid data type for '" + name + "'", "ERegistryException"};
  }
  const std::string text = value->Bytes.substr(0, value->Bytes.find('\0'));
  if (text.size() > MaxText) return OutOfMemory;
  if (type == RegSz || system.ExpansionRefused) return {false, text, ""};
  // The expansion's buffer has the one byte more that the ANSI form may need.
  const std::string expanded = ExpectedExpansion(text, system.Environment);
  if (expanded.size() + 1 > MaxText) return OutOfMemory;
  return {false, expanded, ""};
}

// The first key that opens is the only one read.
Outcome ExpectedOutcome(const FakeSystem& system) {
  for (const ScriptedKey& scripted : ScriptedKeys) {
    const auto key = system.Keys.find(scripted.Name);
    if (key == system.Keys.end() || key->second.OpenResult != ErrorSuccess) continue;
    const auto value = key->second.Values.find(scripted.ValueName);
    return ExpectedRead(system, value == key->second.Values.end() ? nullptr : &value->second,
                        scripted.ValueName);
  }
  return {};
}

Outcome Locate(FakeSystem& system) {
  FixedText path;
  FixedText stored;
  const Expected<void> located = LocatePlayer(system, path, stored);
  Require(KeyHeldNow() == 0, "no key is held after the lookup");
  Require(system.MemoryHeld.empty(), "every buffer is given back");
  if (located) {
    Require(system.OfferedCodes.empty(), "a lookup that succeeds offers nothing");
    return {false, std::string(std::string_view(path)), ""};
  }
  const Failure& failure = located.Error();
  Require(path.empty(), "a failed read leaves the path empty");
  Require(system.OfferedCodes == std::vector<std::uint32_t>{ProgramFailureCode} &&
              system.OfferedAddresses == std::vector<const void*>{failure.RaisedAt},
          "the failure is offered once, at the code that raised it");
  return {true, failure.Message, failure.ClassName};
}

// Each buffer is of the size the registry gave last: the size query's
// answer, then that of a data query that asked for more.
void CheckBuffers(const FakeSystem& system) {
  std::vector<std::uint32_t> sizes;
  for (const testing::RegistryCall& call : system.RegistryCalls) {
    if (call.Operation == "data") sizes.push_back(call.SizeBefore);
  }
  const std::vector<std::uint32_t>& asked = system.MemoryAsked;
  Require(asked.size() >= sizes.size() && asked.size() <= sizes.size() + 1 &&
              std::equal(sizes.begin(), sizes.end(), asked.begin()),
          "each data query fills a buffer of the size it is told");
}

// Keys are opened for reading below the local machine, one at a time.
void CheckKeyUse(const FakeSystem& system) {
  int open = 0;
  for (const testing::RegistryCall& call : system.RegistryCalls) {
    if (call.Operation == "open") {
      Require(call.Key == HkeyLocalMachine && call.Access == KeyRead, "keys opened for reading");
      if (call.Result == ErrorSuccess) ++open;
    } else if (call.Operation == "close") {
      Require(call.Result == ErrorSuccess, "only open keys are closed");
      --open;
    }
    Require(open <= 1, "one key open at most");
  }
  Require(system.OpenKeys.empty(), "every opened key is closed");
}

}  // namespace
}  // namespace velnok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velnok::fuzz;
  FuzzedDataProvider in(data, size);
  velnok::testing::FakeSystem system;
  ScriptRegistry(in, system);
  ScriptEnvironment(in, system);
  ScriptMemory(in, system);
  Require(Locate(system) == ExpectedOutcome(system), "the outcome the registry calls for");
  CheckKeyUse(system);
  CheckBuffers(system);
  return 0;
}
