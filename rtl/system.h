// The interfaces through which the launcher and its run-time pieces reach
// the operating system: System for the calls of a run, FailureSystem for
// the two that only the end of a failure makes. The Win32 layer implements
// both for real; the unit tests implement both with one recording fake. Nothing here may include a
// system header: the Win32 values the launcher needs are spelled out below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velnok {

// Handles of the registry, as the system hands them out (HKEY).
using RegistryKey = std::uintptr_t;

// DWORD, the system's 32-bit word: unsigned long on Win32, where a long has
// 32 bits, so that the registry's words pass to the system as they are.
#ifdef _WIN32
using Dword = unsigned long;
#else
using Dword = std::uint32_t;
#endif
static_assert(sizeof(Dword) == 4);

inline constexpr RegistryKey HkeyLocalMachine = 0x80000002;  // HKEY_LOCAL_MACHINE
inline constexpr std::uint32_t KeyRead = 0x20019;           // KEY_READ
inline constexpr std::int32_t ErrorSuccess = 0;             // ERROR_SUCCESS
inline constexpr std::int32_t ErrorMoreData = 234;          // ERROR_MORE_DATA

inline constexpr std::uint32_t RegNone = 0;       // REG_NONE
inline constexpr std::uint32_t RegSz = 1;         // REG_SZ
inline constexpr std::uint32_t RegExpandSz = 2;   // REG_EXPAND_SZ
inline constexpr std::uint32_t RegBinary = 3;     // REG_BINARY
inline constexpr std::uint32_t RegDword = 4;      // REG_DWORD
inline constexpr std::uint32_t RegMultiSz = 7;    // REG_MULTI_SZ

inline constexpr std::uint32_t MbOk = 0x0;            // MB_OK
inline constexpr std::uint32_t MbIconError = 0x10;    // MB_ICONERROR
inline constexpr std::uint32_t MbIconWarning = 0x30;  // MB_ICONWARNING
inline constexpr std::uint32_t MbTaskModal = 0x2000;  // MB_TASKMODAL

// STARTUPINFOA, field for field; on 32-bit Windows it is 68 bytes.
struct StartupInfo {
  std::uint32_t cb;
  char* lpReserved;
  char* lpDesktop;
  char* lpTitle;
  std::uint32_t dwX;
  std::uint32_t dwY;
  std::uint32_t dwXSize;
  std::uint32_t dwYSize;
  std::uint32_t dwXCountChars;
  std::uint32_t dwYCountChars;
  std::uint32_t dwFillAttribute;
  std::uint32_t dwFlags;
  std::uint16_t wShowWindow;
  std::uint16_t cbReserved2;
  std::uint8_t* lpReserved2;
  void* hStdInput;
  void* hStdOutput;
  void* hStdError;

  bool operator==(const StartupInfo&) const = default;
};

// PROCESS_INFORMATION, field for field.
struct ProcessInfo {
  void* hProcess;
  void* hThread;
  std::uint32_t dwProcessId;
  std::uint32_t dwThreadId;
};

// A module's file name in UTF-8: up to MAX_PATH (260) characters of up to
// three bytes each, and the NUL.
inline constexpr std::size_t MaxModuleName = 260 * 3 + 1;

// Where a code address lies: the file name of its module (no folder) and
// the address's distance from the start of that module's image.
//
// An address that lies in no module's image (0 included: a call through a
// null pointer) is never given as a distance from some module, which would
// wrap below its base: it is named against the program's own file, with
// the address itself as the offset.
struct CodeLocation {
  char ModuleName[MaxModuleName];  // NUL-terminated
  std::uintptr_t Offset;
};

// Never deleted through this interface, so its destructor is protected and
// not virtual: no deleting destructor, and with it no operator delete, comes
// into the programs, which free nothing.
class System {
 public:

  // GetCommandLineA: the process's command line, ending at its first NUL.
  virtual const char* CommandLine() = 0;
  // GetACP: whether the program's code page, that of its command line, is
  // UTF-8 (65001).
  virtual bool CodePageIsUtf8() = 0;

  // RegOpenKeyExA, RegQueryValueExA and RegCloseKey, argument for argument.
  virtual std::int32_t OpenKey(RegistryKey root, const char* subKey, std::uint32_t options,
                               std::uint32_t access, RegistryKey* result) = 0;
  virtual std::int32_t QueryValue(RegistryKey key, const char* valueName, Dword* reserved,
                                  Dword* type, std::uint8_t* data, Dword* size) = 0;
  virtual std::int32_t CloseKey(RegistryKey key) = 0;

  // VirtualAlloc and VirtualFree: `size` bytes of fresh memory, readable
  // and writable, or null when the system cannot give them (or `size` is
  // 0); and the same memory given back.
  virtual void* TakeMemory(std::uint32_t size) = 0;
  virtual void GiveBackMemory(void* memory) = 0;

  // ExpandEnvironmentStringsA: the size needed (NUL included), 0 on failure.
  // In this ANSI form the system may need one byte more than it reports.
  virtual std::uint32_t ExpandEnvironment(const char* source, char* destination,
                                          std::uint32_t size) = 0;

  // CreateProcessA, argument for argument (its BOOLs as 32-bit numbers,
  // non-zero for true); GetLastError after it fails.
  virtual std::int32_t StartProcess(const char* applicationName, char* commandLine,
                                    void* processAttributes, void* threadAttributes,
                                    std::int32_t inheritHandles, std::uint32_t creationFlags,
                                    void* environment, const char* currentDirectory,
                                    StartupInfo* startupInfo, ProcessInfo* processInfo) = 0;
  virtual std::uint32_t LastError() = 0;

  // FormatMessageA: the system's text for an error code, as the system
  // writes it (line break included), its inserts (%1, ...) left as written;
  // empty when it has none. It stays valid until the next call.
  virtual std::string_view ErrorText(std::uint32_t code) = 0;

  // MessageBoxA; the launcher ignores what it returns.
  virtual int ShowMessage(void* owner, const char* text, const char* caption,
                          std::uint32_t type) = 0;

  // ExitProcess. The real one does not return; a fake may.
  virtual void EndProcess(std::uint32_t exitStatus) = 0;

 protected:
  ~System() = default;
};

// What the end of a failure (rtl/failure_end.h) asks of the system beyond
// System: no call of a run makes either.
class FailureSystem {
 public:
  // The module that holds a code address, and the offset within it, by
  // the rule above CodeLocation (GetModuleHandleExA, GetModuleFileNameA).
  // Never asks for memory: the report calls it when memory has run out.
  virtual CodeLocation LocateCode(const void* address) = 0;

  // Offers a failure that the program raised to the system's unhandled-
  // exception filter, under `code`, as raised at `address`. Returns only
  // when the system leaves the failure to the program to report; otherwise
  // the system ends the process itself.
  virtual void OfferFailure(std::uint32_t code, const void* address) = 0;

 protected:
  ~FailureSystem() = default;
};

}  // namespace velnok
