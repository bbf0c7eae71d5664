// The player's command line, read back as the player's process reads it:
// the player's program, the switches its registration carries, the
// variant's switches and the first argument, each whole, whatever blanks,
// tabs, backslashes or control characters they hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "launcher/launch_variant.h"
#include "launcher/player_start.h"
#include "listed_variants.h"
#include "rtl/arguments.h"
#include "tests/support/fake_system.h"
#include "tests/support/windows_argv.h"

namespace velnok::fuzz {
namespace {

// Each program with its switches as the list of programs gives them.
struct Variant {
  const LaunchVariant& Constants;
  const std::vector<std::string>& Switches;
};

const Variant Variants[] = {
    {VelnokVariant, testing::ListedVelnok.Switches},
    {VelnokwVariant, testing::ListedVelnokw.Switches},
};

// A registry path may hold anything but a quote (which would end the quoted
// program name early) and a NUL (which would end the text).
std::string PlayerPathFrom(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\0'; }),
             text.end());
  return text;
}

// The registered program runs up to the first ".exe", in any case, that a
// blank, a tab or the end follows; without one it is the whole path.
std::size_t ProgramLength(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  for (std::size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1)) {
    const std::size_t end = at + 4;
    if (end == lower.size() || lower[end] == ' ' || lower[end] == '\t') return end;
  }
  return path.size();
}

// The blanks and tabs before the program are not part of it.
std::string WithoutLeadingBlanks(const std::string& path) {
  const std::size_t start = path.find_first_not_of(" \t");
  return start == std::string::npos ? "" : path.substr(start);
}

// What follows the program holds no quote: blanks and tabs part it.
void AddWords(const std::string& text, std::vector<std::string>& words) {
  std::string word;
  for (const char c : text + ' ') {
    if (c != ' ' && c != '\t') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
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
  const Expected<std::uint32_t> started = StartPlayer(system, variant.Constants, state);
  Require(started && *started == 0, "the player starts");
  Require(system.Starts.size() == 1, "one process is created");

  const std::string program = WithoutLeadingBlanks(playerPath);
  const std::size_t programLength = ProgramLength(program);
  std::vector<std::string> expected{program.substr(0, programLength)};
  AddWords(program.substr(programLength), expected);
  expected.insert(expected.end(), variant.Switches.begin(), variant.Switches.end());
  Token argument;
  ArgumentAt(system.CommandLineText, 1, argument);
  expected.emplace_back(std::string_view(argument));
  Require(testing::SplitWindowsCommandLine(system.Starts.front().CommandLine) == expected,
          "the player reads its program, the switches and the file name");
  return 0;
}
