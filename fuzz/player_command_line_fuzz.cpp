// The player's command line, read back as the player's process reads it:
// the player's path, the variant's switches and the first argument, each
// whole, whatever blanks, tabs, backslashes or control characters they hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "fuzz/windows_argv.h"
#include "launcher/launch_variant.h"
#include "launcher/player_start.h"
#include "rtl/arguments.h"
#include "tests/unit/fake_system.h"

namespace velnok::fuzz {
namespace {

struct Variant {
  const LaunchVariant& Constants;
  std::vector<std::string> Switches;
};

const Variant Variants[] = {
    {VelnokVariant, {"/play", "/close", "/fullscreen"}},
    {VelnokwVariant, {"/play", "/close"}},
};

// A registry path may hold anything but a quote (which would end the quoted
// program name early) and a NUL (which would end the text).
std::string PlayerPathFrom(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\0'; }),
             text.end());
  return text;
}

std::string CommandLineFrom(const std::string& bytes) {
  return bytes.substr(0, strnlen(bytes.c_str(), bytes.size()));
}

}  // namespace
}  // namespace velnok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velnok;
  using namespace velnok::fuzz;
  FuzzedDataProvider in(data, size);
  const Variant& variant = Variants[in.ConsumeBool() ? 1 : 0];
  const std::string playerPath = PlayerPathFrom(in.ConsumeRandomLengthString(1024));
  testing::FakeSystem system;
  system.CommandLineText = CommandLineFrom(in.ConsumeRemainingBytesAsString());

  ProgramState state;
  state.PlayerPath = playerPath;
  Require(StartPlayer(system, variant.Constants, state) == 0, "the player starts");
  Require(system.Starts.size() == 1, "one process is created");

  std::vector<std::string> expected{playerPath};
  expected.insert(expected.end(), variant.Switches.begin(), variant.Switches.end());
  expected.push_back(ArgumentAt(system.CommandLineText, 1));
  Require(SplitWindowsCommandLine(system.Starts.front().CommandLine) == expected,
          "the player reads its path, the switches and the file name");
  return 0;
}
