// The floor the programs are measured against: the least a launcher can do.
// It starts the rest of its own command line, unchanged, as a process of its
// own and ends. No registry, no quoting, no report: what is left is the cost
// of the toolchain's start-up code and of the one system call that matters.
//
//   velnok_minimal_launcher.exe "C:\Apps\player.exe" /play "x.mpg"
//
// starts the player with `"C:\Apps\player.exe" /play "x.mpg"`.
#include <windows.h>

#include "after_first_token.h"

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
