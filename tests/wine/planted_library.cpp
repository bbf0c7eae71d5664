// A library that the suite plants beside a program under the name of one
// that the system loads while a box is shown, in place of the system's. It
// must never be loaded: when it is, it writes its own path, and a line
// break, to the end of the file that the variable VELNOK_PLANTED names, and
// refuses to load, so that nothing of it stays in the process.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE library, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char record[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VELNOK_PLANTED", record, sizeof record);
  if (length == 0 || length >= sizeof record) return FALSE;
  HANDLE file = CreateFileA(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  char path[MAX_PATH + 2];
  DWORD size = GetModuleFileNameA(library, path, MAX_PATH);
  path[size++] = '\r';
  path[size++] = '\n';
  DWORD written = 0;
  WriteFile(file, path, size, &written, nullptr);
  CloseHandle(file);
  return FALSE;
}
