// The second floor: the minimal launcher plus the one registry read that
// the job cannot do without. It reads the player's registered path, the
// default value of the App Paths key of mplayer2.exe, as the programs do
// (open with KEY_READ, the size query, the data query, close), and starts
// that path, in quotes, with the rest of its own command line. No argument
// rule, no second key, no report: what is left beyond the minimal launcher
// is the cost of loading the registry library and reading one value.
//
//   velnok_registry_launcher.exe /play "x.mpg"
//
// starts the player with `"<registered path>" /play "x.mpg"`. Ends with 1,
// starting nothing, when the value cannot be read.
#include <windows.h>

#include "after_first_token.h"

namespace {

constexpr char AppPathsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\mplayer2.exe";

DWORD Length(const char* text) {
  DWORD length = 0;
  while (text[length]) ++length;
  return length;
}

// A heap block holding an opening quote, then the registered path up to
// its first NUL, with room for `extra` more bytes after it; null when the
// value cannot be read. The block is the process's until it ends.
char* ReadQuotedPlayerPath(DWORD extra) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, AppPathsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  char* block = nullptr;
  DWORD size = 0;
  if (RegQueryValueExA(key, "", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 1 + size + 1 + extra));
  }
  if (block && RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(block + 1),
                                &size) == ERROR_SUCCESS) {
    block[0] = '"';
    block[1 + size] = '\0';  // stored text need not end in a NUL
  } else {
    block = nullptr;
  }
  RegCloseKey(key);
  return block;
}

}  // namespace

int main() {
  const char* rest = AfterFirstToken(GetCommandLineA());
  const DWORD restLength = Length(rest);
  // The closing quote, a blank and the closing NUL besides the rest.
  char* line = ReadQuotedPlayerPath(restLength + 3);
  if (!line) return 1;
  char* end = line + Length(line);
  *end++ = '"';
  *end++ = ' ';
  for (DWORD i = 0; i <= restLength; ++i) *end++ = rest[i];

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  return CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)
             ? 0
             : 1;
}
