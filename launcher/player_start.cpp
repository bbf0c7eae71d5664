#include "launcher/player_start.h"

#include "launcher/messages.h"
#include "rtl/arguments.h"

namespace velnok {
namespace {

constexpr char Quote = '"';

std::size_t TrailingBackslashes(std::string_view text) {
  const std::size_t last = text.find_last_not_of('\\');
  return last == std::string_view::npos ? text.size() : text.size() - 1 - last;
}

std::string WithoutTrailingLineBreak(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

void TellPlayerNotStarted(System& system, std::uint32_t error) {
  std::string reason = WithoutTrailingLineBreak(system.ErrorText(error));
  if (reason.empty()) reason = "System error " + std::to_string(error) + ".";
  const std::string text = std::string(PlayerNotStartedText) + "\r" + reason;
  system.ShowMessage(nullptr, text.c_str(), ErrorCaption, MbOk | MbIconError);
}

}  // namespace

// path                              quoted
// C:\Media Apps\Player\mplayer2.exe "C:\Media Apps\Player\mplayer2.exe"
// "C:\Media Apps\mplayer2.exe" /x   "C:\Media Apps\mplayer2.exe" /x
std::string QuotedProgramPath(std::string_view path) {
  if (!path.empty() && path.front() == Quote) return std::string(path);
  return Quote + std::string(path) + Quote;
}

// argument                 quoted
// D:\Clips\harbour walk.mpg "D:\Clips\harbour walk.mpg"
// D:\Clips\                 "D:\Clips\\"
// \\server\share\\          "\\server\share\\\\"
std::string QuotedArgument(std::string_view argument) {
  std::string quoted(1, Quote);
  quoted += argument;
  quoted.append(TrailingBackslashes(argument), '\\');
  quoted += Quote;
  return quoted;
}

std::string PlayerCommandLine(std::string_view playerPath, std::string_view switchText,
                              std::string_view firstArgument) {
  return QuotedProgramPath(playerPath) + std::string(switchText) + QuotedArgument(firstArgument);
}

std::uint32_t StartPlayer(System& system, const LaunchVariant& variant, ProgramState& state) {
  // No flags: no window placement, show state or standard handles are passed.
  state.PlayerStartupInfo = StartupInfo{};
  state.PlayerStartupInfo.cb = sizeof(StartupInfo);
  state.PlayerPath = PlayerCommandLine(state.PlayerPath, variant.SwitchText, ParamStr(system, 1));
  if (system.StartProcess(nullptr, state.PlayerPath.data(), nullptr, nullptr, false, 0, nullptr,
                          nullptr, &state.PlayerStartupInfo, &state.PlayerProcessInfo)) {
    return 0;
  }
  TellPlayerNotStarted(system, system.LastError());
  return 1;
}

}  // namespace velnok
