// The floor the programs are measured against: the least a launcher can do.
// It starts the rest of its own command line, unchanged, as a process of its
// own and ends. No registry, no quoting, no report: what is left is the cost
// of the toolchain's start-up code and of the one system call that matters.
//
//   velnok_minimal_launcher.exe "C:\Apps\player.exe" /play "x.mpg"
//
// starts the player with `"C:\Apps\player.exe" /play "x.mpg"`.
#include <windows.h>

namespace {

// The system's rule for a program's own name: up to the closing quote when
// it begins with one, else up to the first blank; the blanks after it are
// not part of the rest.
char* AfterFirstToken(char* line) {
  if (*line == '"') {
    ++line;
    while (*line && *line != '"') ++line;
    if (*line) ++line;
  } else {
    while (*line > ' ') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

}  // namespace

int main() {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  char* rest = AfterFirstToken(GetCommandLineA());
  return CreateProcessA(nullptr, rest, nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started)
             ? 0
             : 1;
}
