// Win32 test tool: proves that a fault the system raises inside the launch
// sequence is unwound and reported like any other failure. Never shipped.
//
// It is the real program (launch sequence, run-time layer, Win32 layer)
// with one system call wrapped so that it faults on request, chosen by the
// first argument:
//   write    an access violation in the data query, with the key open
//   divide   an integer division by zero in the same place
//   outside  an access violation inside a system library (msvcrt)
//   overflow a stack overflow in the same place
// The player's key must hold a text value for the fault to be reached.
// When a registry key is still open at the report, the caption says so.
#include <windows.h>

#include <cstddef>
#include <string>

#include "rtl/arguments.h"
#include "win32/deliverable.h"
#include "win32/win32_system.h"

namespace velnok {
namespace {

const LaunchVariant ProbeVariant{"Fault probe", " /probe "};

class FaultingSystem : public Win32System {
 public:
  std::int32_t OpenKey(RegistryKey root, const char* subKey, std::uint32_t options,
                       std::uint32_t access, RegistryKey* result) override {
    const std::int32_t status = Win32System::OpenKey(root, subKey, options, access, result);
    if (status == ERROR_SUCCESS) ++openKeys_;
    return status;
  }

  std::int32_t CloseKey(RegistryKey key) override {
    --openKeys_;
    return Win32System::CloseKey(key);
  }

  std::int32_t QueryValue(RegistryKey key, const char* valueName, std::uint32_t* reserved,
                          std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override {
    if (data != nullptr) Fault(ParamStr(*this, 1));
    return Win32System::QueryValue(key, valueName, reserved, type, data, size);
  }

  int ShowMessage(void* owner, const char* text, const char* caption,
                  std::uint32_t type) override {
    const char* shown = openKeys_ == 0 ? caption : "A registry key is still open";
    return Win32System::ShowMessage(owner, text, shown, type);
  }

 private:
  // The library's own memset, so that the fault arises in its code.
  using Memset = void* (*)(void*, int, std::size_t);
  static Memset SystemMemset() {
    return reinterpret_cast<Memset>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "memset")));
  }

  // Writes go to read-only data: the page at address zero may be mapped.
  static void Fault(const std::string& kind) {
    static const char ReadOnly[16] = "read-only";
    char* volatile target = const_cast<char*>(ReadOnly);
    volatile int zero = 0;
    if (kind == "write") *target = 1;
    if (kind == "divide") zero = 1 / zero;
    if (kind == "outside") SystemMemset()(target, 0, sizeof ReadOnly);
    if (kind == "overflow") Recurse(target);
  }

  // Deeper than any stack; the writes keep each frame alive.
  static void Recurse(volatile char* marker) {
    volatile char frame[4096];
    frame[0] = *marker;
    if (frame[0] != 2) Recurse(&frame[0]);
  }

  int openKeys_ = 0;
};

}  // namespace
}  // namespace velnok

int main() {
  velnok::FaultingSystem system;
  return velnok::RunDeliverableOn(system, velnok::ProbeVariant);
}
