// The System interface on Win32. Each service is implemented in a file of
// its own in this folder; only those files include <windows.h>.
#pragma once

#include "rtl/system.h"

namespace velnok {

// The file name of `module` (null: the program's own) without its folder,
// NUL-terminated; win32/code_location.cpp.
void CopyModuleFileName(void* module, char (&name)[MaxModuleName]);

// Made on the stack and never deleted through a pointer: like the
// interface, it has no virtual destructor, which would bring in operator
// delete and the C run-time's free for a deletion that never happens. The
// check asks one of every class with virtual members.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class Win32System : public System {
 public:
  const char* CommandLine() override;
  bool CodePageIsUtf8() override;
  std::int32_t OpenKey(RegistryKey root, const char* subKey, std::uint32_t options,
                       std::uint32_t access, RegistryKey* result) override;
  std::int32_t QueryValue(RegistryKey key, const char* valueName, Dword* reserved, Dword* type,
                          std::uint8_t* data, Dword* size) override;
  std::int32_t CloseKey(RegistryKey key) override;
  void* TakeMemory(std::uint32_t size) override;
  void GiveBackMemory(void* memory) override;
  std::uint32_t ExpandEnvironment(const char* source, char* destination,
                                  std::uint32_t size) override;
  std::int32_t StartProcess(const char* applicationName, char* commandLine,
                            void* processAttributes, void* threadAttributes,
                            std::int32_t inheritHandles, std::uint32_t creationFlags,
                            void* environment, const char* currentDirectory,
                            StartupInfo* startupInfo, ProcessInfo* processInfo) override;
  std::uint32_t LastError() override;
  std::string_view ErrorText(std::uint32_t code) override;
  int ShowMessage(void* owner, const char* text, const char* caption,
                  std::uint32_t type) override;
  void EndProcess(std::uint32_t exitStatus) override;

 private:
  // The last error text: in UTF-8, the programs' code page, a character
  // may take three bytes.
  char errorText_[512 * 3];
};

// The failure seam on Win32, as the System above: win32/code_location.cpp,
// win32/failure_end.cpp.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class Win32FailureSystem : public FailureSystem {
 public:
  CodeLocation LocateCode(const void* address) override;
  void OfferFailure(std::uint32_t code, const void* address) override;
};

}  // namespace velnok
