// Win32 test tool: proves that every kind of fault the program may meet is
// reported with its class, the held key closed first, and exit status 1,
// without a hang. Never shipped.
//
// It is the real program (launch sequence, run-time layer, Win32 layer)
// with one system call wrapped so that it faults on request, with the
// player's key open, chosen by the first argument:
//   write           an access violation in the program's code
//   divide          an integer division by zero
//   null            a call through a null function pointer
//   outside         an access violation inside the C run-time (msvcrt)
//   overflow        a stack overflow in a recursion of small frames
//   overflow-large  a stack overflow in frames larger than a page, which
//                   strikes inside the stack probe
//   library         an integer division by zero inside libgcc's 64-bit
//                   division, static code of the program's own image
//   loader-lock     an access violation inside the C run-time while holding
//                   the loader lock
//   heap-lock       the same while holding the process heap's lock
//   loader-overflow a stack overflow while holding the loader lock
//   memory          operator new asked for more memory than there is
//   text            a text grown beyond the memory there is
// The player's key must hold a text value for the fault to be reached.
// When a registry key is still open at the report, the caption says so.
//
// Each fault is raised in a function of its own whose name begins with
// "Probe", so that the suite can check, from this build's symbols, that the
// report's offset lies inside the function that raised it.
#include <windows.h>

#include <cstddef>
#include <string>

#include "rtl/arguments.h"
#include "win32/deliverable.h"
#include "win32/win32_system.h"

namespace {

// Writes go to read-only data: the page at address zero may be mapped.
const char ReadOnly[16] = "read-only";
char* ReadOnlyTarget() {
  char* volatile target = const_cast<char*>(ReadOnly);
  return target;
}

}  // namespace

extern "C" {

[[gnu::noinline, gnu::used]] void ProbeWrite() { *ReadOnlyTarget() = 1; }

[[gnu::noinline, gnu::used]] int ProbeDivide() {
  volatile int ten = 10;
  volatile int zero = 0;
  // cppcheck-suppress zerodiv ; the fault is the point
  return ten / zero;
}

[[gnu::noinline, gnu::used]] void ProbeNullCall() {
  void (*volatile nothing)() = nullptr;
  // cppcheck-suppress nullPointer ; the fault is the point
  nothing();
}

// The library's own memset, so that the fault arises in its code.
[[gnu::noinline, gnu::used]] void ProbeOutside() {
  using Memset = void* (*)(void*, int, std::size_t);
  const auto memset = reinterpret_cast<Memset>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "memset")));
  memset(ReadOnlyTarget(), 0, sizeof ReadOnly);
}

// Deeper than any stack; the writes keep each frame alive.
[[gnu::noinline, gnu::used]] void ProbeRecurseSmall(volatile char* marker) {
  volatile char frame[16];
  frame[0] = *marker;
  if (frame[0] != 2) ProbeRecurseSmall(&frame[0]);
}

[[gnu::noinline, gnu::used]] void ProbeRecurseLarge(volatile char* marker) {
  volatile char frame[3 * 4096];
  frame[0] = *marker;
  if (frame[0] != 2) ProbeRecurseLarge(&frame[0]);
}

[[gnu::noinline, gnu::used]] unsigned long long ProbeDivideWide() {
  volatile unsigned long long ten = 10;
  volatile unsigned long long zero = 0;
  // cppcheck-suppress zerodiv ; the fault is the point
  return ten / zero;
}

using LockLoaderLock = LONG(WINAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);

void TakeLoaderLock() {
  const auto lock = reinterpret_cast<LockLoaderLock>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrLockLoaderLock")));
  ULONG_PTR cookie = 0;
  if (lock != nullptr) lock(0, nullptr, &cookie);
}

[[gnu::noinline, gnu::used]] void ProbeUnderLoaderLock() {
  TakeLoaderLock();
  ProbeOutside();
}

[[gnu::noinline, gnu::used]] void ProbeUnderHeapLock() {
  HeapLock(GetProcessHeap());
  ProbeOutside();
}

[[gnu::noinline, gnu::used]] void ProbeAskTooMuch() {
  void* volatile memory = ::operator new(0x7FFF0000);
  ::operator delete(memory);
}

[[gnu::noinline, gnu::used]] std::size_t ProbeGrowText() {
  std::string text(0x10000, 'x');
  while (text.size() < text.max_size() / 2) text += text;
  return text.size();
}

}  // extern "C"

namespace velnok {
namespace {

const LaunchVariant ProbeVariant{"Fault probe", " /probe "};

void Fault(const std::string& kind) {
  volatile char marker = 1;
  if (kind == "write") ProbeWrite();
  if (kind == "divide") ProbeDivide();
  if (kind == "null") ProbeNullCall();
  if (kind == "outside") ProbeOutside();
  if (kind == "library") ProbeDivideWide();
  if (kind == "overflow") ProbeRecurseSmall(&marker);
  if (kind == "overflow-large") ProbeRecurseLarge(&marker);
  if (kind == "loader-lock") ProbeUnderLoaderLock();
  if (kind == "heap-lock") ProbeUnderHeapLock();
  if (kind == "loader-overflow") {
    TakeLoaderLock();
    ProbeRecurseSmall(&marker);
  }
  if (kind == "memory") ProbeAskTooMuch();
  if (kind == "text") ProbeGrowText();
}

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
  int openKeys_ = 0;
};

}  // namespace
}  // namespace velnok

int main() {
  velnok::FaultingSystem system;
  return velnok::RunDeliverableOn(system, velnok::ProbeVariant);
}
