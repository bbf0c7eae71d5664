#include "launcher/player_start.h"

#include <algorithm>

#include "launcher/messages.h"
#include "rtl/arguments.h"

namespace velnok {
namespace {

constexpr char Quote = '"';
constexpr std::string_view ProgramSuffix = ".exe";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool SuffixAt(std::string_view text, std::size_t position) {
  for (std::size_t i = 0; i < ProgramSuffix.size(); ++i) {
    if (LowerAscii(text[position + i]) != ProgramSuffix[i]) return false;
  }
  return true;
}

// Where the program part of an unquoted text ends: after the first ".exe"
// that ends the text or stands before a blank or a tab; else the text's end.
std::size_t ProgramEnd(std::string_view path) {
  for (std::size_t i = 0; i + ProgramSuffix.size() <= path.size(); ++i) {
    const std::size_t end = i + ProgramSuffix.size();
    if (SuffixAt(path, i) && (end == path.size() || IsBlankOrTab(path[end]))) return end;
  }
  return path.size();
}

std::size_t TrailingBackslashes(std::string_view text) {
  const std::size_t last = text.find_last_not_of('\\');
  return last == std::string_view::npos ? text.size() : text.size() - 1 - last;
}

std::string_view WithoutTrailingLineBreak(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Pieces of a text, taken without the library's checked forms (substr,
// starts_with), which would bring in its exception support: `position` is
// never past the text's end; `count` may be.
std::string_view From(std::string_view text, std::size_t position) {
  return {text.data() + position, text.size() - position};
}

std::string_view UpTo(std::string_view text, std::size_t count) {
  return {text.data(), std::min(count, text.size())};
}

// Character by character: the view's comparison would call memcmp, which
// the programs do not carry (they have only the C functions that the
// compiler's own code needs, win32/c_functions.c), for two characters.
bool StartsWith(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i]) return false;
  }
  return true;
}

// Where `c` first stands in `text`, or its end; by hand, as the view's find
// calls memchr, which the programs do not carry either.
std::size_t PositionOf(std::string_view text, char c) {
  std::size_t position = 0;
  while (position < text.size() && text[position] != c) ++position;
  return position;
}

// "%1" but not "%10" to "%19", which are other inserts.
bool StartsWithProgramInsert(std::string_view text) {
  return StartsWith(text, "%1") && (text.size() == 2 || !IsDigit(text[2]));
}

// The system passes over the blanks and tabs before a command line's
// program: so does the quoting, which would otherwise take them into the
// program's name.
std::string_view WithoutLeadingBlanks(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size() && IsBlankOrTab(path[start])) ++start;
  return From(path, start);
}

// The digits are written from the last, then appended at once.
void AppendDecimal(FixedText& text, std::uint32_t value) {
  char digits[10];
  std::size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  text += std::string_view(digits + first, sizeof digits - first);
}

void TellPlayerNotStarted(System& system, std::uint32_t error, std::string_view program,
                          FixedText& text) {
  text.clear();
  text.append(PlayerNotStartedText).append(1, '\r');
  const std::size_t reasonStart = text.size();
  AppendStartFailureReason(text, system.ErrorText(error), program);
  if (text.size() == reasonStart) {
    text += "System error ";
    AppendDecimal(text, error);
    text += '.';
  }
  system.ShowMessage(nullptr, text.c_str(), ErrorCaption, MbOk | MbIconError);
}

}  // namespace

// registered text                              quoted
// C:\Media Apps\Player\mplayer2.exe            "C:\Media Apps\Player\mplayer2.exe"
// C:\Player2\mplayer2.exe /prefetch:1          "C:\Player2\mplayer2.exe" /prefetch:1
// C:\Media Apps\Player\MPLAYER2.EXE /nologo /x "C:\Media Apps\Player\MPLAYER2.EXE" /nologo /x
// C:\Apps\x.exe.old\p.exe<TAB>/x               "C:\Apps\x.exe.old\p.exe"<TAB>/x
// "C:\Media Apps\Player\mplayer2.exe" /x       "C:\Media Apps\Player\mplayer2.exe" /x
// <2 blanks>"C:\Media Apps\mplayer2.exe" /x     "C:\Media Apps\mplayer2.exe" /x
// C:\Tools\player                              "C:\Tools\player"
void AppendQuotedProgramPath(FixedText& line, std::string_view registered) {
  const std::string_view path = WithoutLeadingBlanks(registered);
  if (!path.empty() && path.front() == Quote) {
    line += path;
    return;
  }
  const std::size_t end = ProgramEnd(path);
  line += Quote;
  line += UpTo(path, end);
  line += Quote;
  line += From(path, end);
}

// The program's name ends at the next quote; an unclosed one with the line.
std::string_view PlayerProgram(std::string_view commandLine) {
  const std::string_view quoted = From(commandLine, 1);
  return UpTo(quoted, PositionOf(quoted, Quote));
}

// argument                 quoted
// D:\Clips\harbour walk.mpg "D:\Clips\harbour walk.mpg"
// D:\Clips\                 "D:\Clips\\"
// \\server\share\\          "\\server\share\\\\"
void AppendQuotedArgument(FixedText& line, std::string_view argument) {
  line += Quote;
  line += argument;
  line.append(TrailingBackslashes(argument), '\\');
  line += Quote;
}

void AppendPlayerCommandLine(FixedText& line, std::string_view playerPath,
                             std::string_view switchText, std::string_view firstArgument) {
  AppendQuotedProgramPath(line, playerPath);
  line += switchText;
  AppendQuotedArgument(line, firstArgument);
}

// %% is kept as two characters, so that "%%1" stays a percent sign and a 1.
void AppendStartFailureReason(FixedText& reason, std::string_view systemText,
                              std::string_view program) {
  const std::string_view text = WithoutTrailingLineBreak(systemText);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = From(text, i);
    if (StartsWithProgramInsert(rest)) {
      reason += program;
      ++i;
    } else {
      // "%%" as it stands, both characters; any other character alone.
      const std::size_t taken = StartsWith(rest, "%%") ? 2 : 1;
      reason += UpTo(rest, taken);
      i += taken - 1;
    }
  }
}

Expected<std::uint32_t> StartPlayer(System& system, const LaunchVariant& variant,
                                    ProgramState& state) {
  // No flags: no window placement, show state or standard handles are
  // passed. The run's record holds it cleared from its start, and nothing
  // but its size is ever written into it.
  state.PlayerStartupInfo.cb = sizeof(StartupInfo);
  ParamStr(system, 1, state.FileName);
  state.PlayerCommandLine.clear();
  AppendPlayerCommandLine(state.PlayerCommandLine, state.PlayerPath, variant.SwitchText,
                          state.FileName);
  if (state.PlayerCommandLine.Overflowed()) {
    state.PlayerCommandLine.clear();
    return TextTooLong();
  }
  if (system.StartProcess(nullptr, state.PlayerCommandLine.data(), nullptr, nullptr, 0, 0, nullptr,
                          nullptr, &state.PlayerStartupInfo, &state.PlayerProcessInfo) != 0) {
    return 0u;
  }
  TellPlayerNotStarted(system, system.LastError(), PlayerProgram(state.PlayerCommandLine),
                       state.Message);
  return 1u;
}

}  // namespace velnok
