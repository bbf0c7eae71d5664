// Win32 layer: the ANSI registry functions, argument for argument.
#include <windows.h>

#include <type_traits>

#include "win32/win32_system.h"

namespace velnok {

static_assert(sizeof(RegistryKey) == sizeof(HKEY));
static_assert(std::is_same_v<Dword, DWORD>);
// HKEY_LOCAL_MACHINE is ((HKEY)(ULONG_PTR)0x80000002), which no constant expression can read.
static_assert(HkeyLocalMachine == 0x80000002);
static_assert(KeyRead == KEY_READ && ErrorSuccess == ERROR_SUCCESS);
static_assert(ErrorMoreData == ERROR_MORE_DATA);
static_assert(RegNone == REG_NONE && RegSz == REG_SZ && RegExpandSz == REG_EXPAND_SZ);
static_assert(RegBinary == REG_BINARY && RegDword == REG_DWORD && RegMultiSz == REG_MULTI_SZ);

namespace {

HKEY AsHkey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

}  // namespace

std::int32_t Win32System::OpenKey(RegistryKey root, const char* subKey, std::uint32_t options,
                                  std::uint32_t access, RegistryKey* result) {
  // Starts from the caller's value because key is written back even when the open fails: a call
  // that leaves it untouched then leaves *result as it was. So *result must be initialised
  // beforehand.
  HKEY key = AsHkey(*result);
  const LONG status = RegOpenKeyExA(AsHkey(root), subKey, options, access, &key);
  *result = reinterpret_cast<RegistryKey>(key);
  return status;
}

std::int32_t Win32System::QueryValue(RegistryKey key, const char* valueName, Dword* reserved,
                                     Dword* type, std::uint8_t* data, Dword* size) {
  return RegQueryValueExA(AsHkey(key), valueName, reserved, type, data, size);
}

std::int32_t Win32System::CloseKey(RegistryKey key) { return RegCloseKey(AsHkey(key)); }

}  // namespace velnok
