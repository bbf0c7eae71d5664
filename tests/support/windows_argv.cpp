#include "tests/support/windows_argv.h"

#include <algorithm>

namespace velnok::testing {
namespace {

constexpr char Quote = '"';
constexpr char Backslash = '\\';

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program name must be a path, so it knows no escapes: a quoted name
// ends at the next quote whatever precedes it, an unquoted one at the first
// blank or tab. Returns where the arguments start.
std::size_t TakeProgramName(std::string_view line, std::string& name) {
  if (!line.empty() && line.front() == Quote) {
    const std::size_t close = line.find(Quote, 1);
    if (close == std::string_view::npos) {
      name = line.substr(1);
      return line.size();
    }
    name = line.substr(1, close - 1);
    return close + 1;
  }
  const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
  name = line.substr(0, end);
  return end;
}

// Backslashes are literal unless a quote follows them: then 2n of them give
// n and leave the quote to open or close a run, 2n+1 give n and the quote
// itself as a character.
void TakeBackslashes(std::string_view line, std::size_t& position, std::string& argument) {
  std::size_t count = 0;
  while (position < line.size() && line[position] == Backslash) {
    ++count;
    ++position;
  }
  if (position == line.size() || line[position] != Quote) {
    argument.append(count, Backslash);
    return;
  }
  argument.append(count / 2, Backslash);
  if (count % 2 == 1) {
    argument += Quote;
    ++position;
  }
}

// One argument from `position`, which is not at a blank. A quoted run keeps
// blanks and tabs; a quote pair with nothing between makes an empty argument.
std::string TakeArgument(std::string_view line, std::size_t& position) {
  std::string argument;
  bool quoted = false;
  while (position < line.size() && (quoted || !IsBlank(line[position]))) {
    if (line[position] == Backslash) {
      TakeBackslashes(line, position, argument);
    } else if (line[position] == Quote) {
      quoted = !quoted;
      ++position;
    } else {
      argument += line[position++];
    }
  }
  return argument;
}

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine) {
  std::vector<std::string> argv(1);
  std::size_t position = TakeProgramName(commandLine, argv.front());
  for (;;) {
    while (position < commandLine.size() && IsBlank(commandLine[position])) ++position;
    if (position == commandLine.size()) return argv;
    argv.push_back(TakeArgument(commandLine, position));
  }
}

}  // namespace velnok::testing
