// Win32 layer: process creation.
#include <windows.h>

#include <cstddef>
#include <type_traits>

#include "win32/win32_system.h"

namespace velnok {

// The launcher's records must be the system's, byte for byte.
static_assert(sizeof(StartupInfo) == sizeof(STARTUPINFOA) && sizeof(StartupInfo) == 68);
static_assert(offsetof(StartupInfo, dwFlags) == offsetof(STARTUPINFOA, dwFlags));
static_assert(offsetof(StartupInfo, wShowWindow) == offsetof(STARTUPINFOA, wShowWindow));
static_assert(offsetof(StartupInfo, lpReserved2) == offsetof(STARTUPINFOA, lpReserved2));
static_assert(offsetof(StartupInfo, hStdError) == offsetof(STARTUPINFOA, hStdError));
static_assert(sizeof(ProcessInfo) == sizeof(PROCESS_INFORMATION));
static_assert(offsetof(ProcessInfo, dwThreadId) == offsetof(PROCESS_INFORMATION, dwThreadId));
// The interface's BOOLs are the system's, so that the call is passed on as
// it came.
static_assert(std::is_same_v<std::int32_t, BOOL>);

std::int32_t Win32System::StartProcess(const char* applicationName, char* commandLine,
                                       void* processAttributes, void* threadAttributes,
                                       std::int32_t inheritHandles, std::uint32_t creationFlags,
                                       void* environment, const char* currentDirectory,
                                       StartupInfo* startupInfo, ProcessInfo* processInfo) {
  return CreateProcessA(applicationName, commandLine,
                        static_cast<SECURITY_ATTRIBUTES*>(processAttributes),
                        static_cast<SECURITY_ATTRIBUTES*>(threadAttributes), inheritHandles,
                        creationFlags, environment, currentDirectory,
                        reinterpret_cast<STARTUPINFOA*>(startupInfo),
                        reinterpret_cast<PROCESS_INFORMATION*>(processInfo));
}

std::uint32_t Win32System::LastError() { return GetLastError(); }

}  // namespace velnok
