// Win32 test tool: stands in for the media player in the Wine tests and the
// demo. Never shipped.
//
// A GUI program that opens no window: it appends one JSON line to its log
// and exits with status 0. The line holds, as lower-case hex bytes, the
// exact command line it was given (GetCommandLineA), the same in Unicode
// (GetCommandLineW, as UTF-16LE bytes), its arguments as the system splits
// that (CommandLineToArgvW, each as UTF-16LE bytes), the file it was run
// from (so that a test can tell which of two copies the system chose), its
// current directory and the value of VELNOK_PROBE (null when that variable
// is not set), and the performance counter and its frequency, read as its
// first action, so that a benchmark can tell when it started. It is built
// for 32-bit and for 64-bit Windows.
//
// The log is the file named by VELNOK_PLAYER_LOG, or C:\player-log.txt when
// that variable is not set. Appending keeps one line per start, so a second
// start by mistake shows as a second line. With VELNOK_PLAYER_STAY set to a
// number of milliseconds, it stays that long after writing, so that another
// process can see it running (the driver's look at a job's processes).

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "hex_text.h"

namespace {

bool Variable(const char* name, std::string* value) {
  DWORD need = GetEnvironmentVariableA(name, nullptr, 0);
  if (need == 0) return false;
  value->assign(need, '\0');
  DWORD got = GetEnvironmentVariableA(name, &(*value)[0], need);
  value->resize(got);
  return true;
}

std::string CurrentDirectory() {
  DWORD need = GetCurrentDirectoryA(0, nullptr);
  std::string dir(need, '\0');
  DWORD got = GetCurrentDirectoryA(need, &dir[0]);
  dir.resize(got);
  return dir;
}

std::string ModulePath() {
  char path[MAX_PATH + 1] = {0};
  DWORD got = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, got);
}

std::string Utf16Hex(const wchar_t* text) {
  const std::string bytes(reinterpret_cast<const char*>(text),
                          std::wcslen(text) * sizeof(wchar_t));
  return "\"" + ToHex(bytes) + "\"";
}

using SplitCommandLine = LPWSTR*(WINAPI*)(LPCWSTR, int*);

std::string ArgumentsJson(SplitCommandLine split) {
  int count = 0;
  LPWSTR* argv = split(GetCommandLineW(), &count);
  std::string json = "[";
  for (int i = 0; argv && i < count; ++i)
    json += (i ? "," : "") + Utf16Hex(argv[i]);
  LocalFree(argv);
  return json + "]";
}

// The arguments as the system splits the command line, as a JSON list;
// empty when it cannot. The splitter is loaded only after the start's
// stamp: linked, shell32 and the libraries it needs would load before the
// player's first instruction and add to every launch latency that the
// benchmark measures.
std::string SystemArguments() {
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (!shell) return "[]";
  // Through the generic function type, which converts to any other.
  auto generic = reinterpret_cast<void (*)()>(
      GetProcAddress(shell, "CommandLineToArgvW"));
  std::string json =
      generic ? ArgumentsJson(reinterpret_cast<SplitCommandLine>(generic))
              : "[]";
  FreeLibrary(shell);
  return json;
}

// The error mode it was started with: the one its starter gave it. Read by
// setting it, the one way that every Windows version has.
UINT ErrorMode() {
  UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  return mode;
}

std::string Record(const LARGE_INTEGER& stamp, const LARGE_INTEGER& freq) {
  std::string probe;
  std::string probe_json = Variable("VELNOK_PROBE", &probe)
                               ? "\"" + ToHex(probe) + "\""
                               : std::string("null");
  return "{\"cmdline\":\"" + ToHex(GetCommandLineA()) +
         "\",\"cmdline_w\":" + Utf16Hex(GetCommandLineW()) +
         ",\"argv\":" + SystemArguments() + ",\"module\":\"" +
         ToHex(ModulePath()) + "\",\"cwd\":\"" +
         ToHex(CurrentDirectory()) + "\",\"probe\":" + probe_json +
         ",\"qpc\":" + std::to_string(stamp.QuadPart) +
         ",\"qpf\":" + std::to_string(freq.QuadPart) +
         ",\"error_mode\":" + std::to_string(ErrorMode()) + "}\n";
}

// One write of the whole line in append mode, so that the line is never
// torn when the test reads the log.
bool Append(const std::string& path, const std::string& line) {
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()),
                      &written, nullptr);
  CloseHandle(file);
  return ok && written == line.size();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  LARGE_INTEGER stamp;
  QueryPerformanceCounter(&stamp);
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  std::string log;
  if (!Variable("VELNOK_PLAYER_LOG", &log)) log = "C:\\player-log.txt";
  bool written = Append(log, Record(stamp, freq));
  std::string stay;
  if (Variable("VELNOK_PLAYER_STAY", &stay))
    Sleep(std::strtoul(stay.c_str(), nullptr, 10));
  return written ? 0 : 3;
}
