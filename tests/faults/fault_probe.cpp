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
//   breakpoint      a breakpoint instruction (80000003)
//   guard-page      a read of a guard page (80000001)
//   software        a software exception, code E0001234, raised through
//                   the system
//   float-pending   an x87 division by zero, unmasked, with every
//                   exception of the SSE unit unmasked too
//   exhausted-write an access violation once all memory that can be had,
//                   down to blocks of 4 KiB, is taken
//   exhausted-new   operator new once all memory is taken likewise
//   left-<N>        an access violation in the program's code with N bytes
//                   of stack left above its committed limit, once the stack
//                   has grown as far as it can (its last guard page below)
//   declined        a stack overflow that the system's filter declines (a
//                   debugger attached under AeDebug), after which the
//                   program goes on as a debugger may let it, to a
//                   division by zero with the stack still all but used up
//   none            no fault: the registry read goes on
// A second argument, and a third, break the end of the failure:
//   filter-faults   the system's filter faults (through the top-level
//                   filter it calls first)
//   filter-gone     the top-level filter's code is gone (its page freed),
//                   as when the library that set it was unloaded
//   filter-overflows the top-level filter overflows the stack
//   lookup-faults   the module lookup of the report faults
//   lookup-overflows the module lookup overflows the stack
//   no-fiber        start-up can make no fiber to end a failure on (the
//                   system's fiber creation fails)
//   one-fiber       start-up can make one fiber only
//   close-faults    the first RegCloseKey faults before it closes the key
//   box-overflows   the first box overflows the stack before it shows
// The player's key must hold a text value for the fault to be reached.
// When a registry key is still open at the report, the caption says so; a
// run that ends without a report tells whether the key was closed in the
// file named by VELNOK_PROBE_LOG, one line "closed" each time a close
// returned.
//
// Each fault is raised in a function of its own whose name begins with
// "Probe", so that the suite can check, from this build's symbols, that the
// report's offset lies inside the function that raised it.
#include <windows.h>
#include <intrin.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtl/arguments.h"
#include "win32/program_entry.h"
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

[[gnu::noinline, gnu::used]] void ProbeBreakpoint() { __debugbreak(); }

[[gnu::noinline, gnu::used]] int ProbeGuardPage() {
  auto* page = static_cast<volatile int*>(
      VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD));
  // cppcheck-suppress memleak ; the read faults, the page is the point
  return page == nullptr ? 0 : *page;
}

[[gnu::noinline, gnu::used]] void ProbeSoftware() { RaiseException(0xE0001234, 0, 0, nullptr); }

// The division leaves its exception pending: the x87 unit raises it at its
// next instruction, and it stays pending while it is handled, so that the
// report's own floating-point code would raise it again.
[[gnu::noinline, gnu::used]] void ProbeFloatPending() {
  const unsigned short zeroDivideUnmasked = 0x027B;
  const unsigned allUnmasked = 0;
  __asm__ volatile("fldcw %0\n\tldmxcsr %1\n\tfld1\n\tfldz\n\tfdivrp\n\tfstp %%st(0)"
                   :
                   : "m"(zeroDivideUnmasked), "m"(allUnmasked));
}

// Takes every block that the system still hands out, the largest first:
// address space, then what the heaps hold free, down to 4 KiB.
void ExhaustMemory() {
  for (SIZE_T size = SIZE_T{1} << 30; size >= 4096; size /= 2) {
    // cppcheck-suppress leakReturnValNotUsed ; taken for good
    while (VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS) != nullptr) {
    }
  }
  for (SIZE_T size = SIZE_T{1} << 20; size >= 4096; size /= 2) {
    // cppcheck-suppress leakReturnValNotUsed ; taken for good
    while (HeapAlloc(GetProcessHeap(), 0, size) != nullptr) {
    }
    // cppcheck-suppress leakReturnValNotUsed ; taken for good
    while (std::malloc(size) != nullptr) {
    }
  }
}

[[gnu::noinline, gnu::used]] void ProbeExhaustedWrite() {
  ExhaustMemory();
  ProbeWrite();
}

// More than any block left over: a heap hands a block this large to the
// system, which has no room left.
[[gnu::noinline, gnu::used]] void ProbeExhaustedNew() {
  ExhaustMemory();
  void* volatile memory = ::operator new(1024 * 1024);
  ::operator delete(memory);
}

// Where the program goes on after the declined overflow. The stand-in
// debugger detaches when told, so that the filter leaves the next fault to
// the program.
[[noreturn, gnu::noinline, gnu::used]] void ProbeAfterDecline() {
  OutputDebugStringA("declined: detach");
  // Up to 5 s by the clock, not by counting sleeps: a Sleep(10) lasts whole
  // timer ticks, 15.6 ms each by default on Windows.
  ULONGLONG deadline = GetTickCount64() + 5000;
  while (IsDebuggerPresent() && GetTickCount64() < deadline) Sleep(10);
  ProbeDivide();
  ExitProcess(3);
}

LONG WINAPI ProbeFaultingFilter(EXCEPTION_POINTERS*) { return ProbeDivide(); }

LONG WINAPI ProbeOverflowingFilter(EXCEPTION_POINTERS*) {
  volatile char marker = 1;
  ProbeRecurseSmall(&marker);
  return EXCEPTION_CONTINUE_SEARCH;
}

// A filter whose page is freed before it is called.
LPTOP_LEVEL_EXCEPTION_FILTER ProbeGoneFilter() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
  if (page != nullptr) VirtualFree(page, 0, MEM_RELEASE);
  // cppcheck-suppress deallocret ; the freed page is the point
  return reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(page);
}

// How many fibers the system still makes.
int FibersLeft = 0;
using CreateFiberExCall = LPVOID(WINAPI*)(SIZE_T, SIZE_T, DWORD, LPFIBER_START_ROUTINE, LPVOID);
CreateFiberExCall SystemCreateFiberEx = nullptr;

LPVOID WINAPI ProbeFewFibers(SIZE_T committed, SIZE_T reserved, DWORD flags,
                             LPFIBER_START_ROUTINE start, LPVOID parameter) {
  if (FibersLeft == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  --FibersLeft;
  return SystemCreateFiberEx(committed, reserved, flags, start, parameter);
}

// The program's own import of the system's fiber creation.
extern void* CreateFiberExImport __asm__("__imp__CreateFiberEx@20");

void ProbeFiberCreationFails(int fibers) {
  DWORD was = 0;
  if (!VirtualProtect(&CreateFiberExImport, sizeof(void*), PAGE_READWRITE, &was)) return;
  FibersLeft = fibers;
  SystemCreateFiberEx = reinterpret_cast<CreateFiberExCall>(CreateFiberExImport);
  CreateFiberExImport = reinterpret_cast<void*>(&ProbeFewFibers);
  VirtualProtect(&CreateFiberExImport, sizeof(void*), was, &was);
}

// The stack as the thread's environment block gives it (winnt.h's NT_TIB,
// then the TEB's DeallocationStack and GuaranteedStackBytes).
std::uintptr_t StackLimit() { return __readfsdword(0x08); }
std::uintptr_t StackBottom() { return __readfsdword(0xE0C); }
std::uintptr_t StackGuarantee() { return __readfsdword(0xF78); }

constexpr std::uintptr_t PageSize = 4096;

// The stack grown page by page, each read of the guard page below its
// committed limit moving that page down, for as long as the system grows
// it: a guard page at or above a page and the guarantee (at least a page)
// over the bottom of its reservation. Below that, the next touch is a stack
// overflow. This is Wine's rule (checked here); Windows keeps its own, which
// a run there settles.
void GrowStackToItsLastGuardPage() {
  const std::uintptr_t guarantee =
      (StackGuarantee() < PageSize ? PageSize : (StackGuarantee() + PageSize - 1) & ~(PageSize - 1));
  const std::uintptr_t lowest = StackBottom() + PageSize + guarantee;
  while (StackLimit() - PageSize >= lowest) {
    *reinterpret_cast<volatile char*>(StackLimit() - 1);
  }
}

// The access violation with `left` bytes of stack left above the committed
// limit where the write faults: the call's return address takes the word
// above.
[[gnu::noinline, gnu::used]] void ProbeWriteWithLittleLeft(std::uintptr_t left) {
  GrowStackToItsLastGuardPage();
  const std::uintptr_t top = StackLimit() + left + sizeof(void*);
  __asm__ volatile("movl %0, %%esp\n\tcall *%1" : : "r"(top), "r"(&ProbeWrite) : "memory");
}

}  // extern "C"

namespace velnok {
namespace {

const LaunchVariant ProbeVariant{"Fault probe", " /probe "};

// The stack where the run goes on after a declined overflow: above the
// overflow's own, with the stack all but used up below it.
constexpr DWORD ResumeAbove = 64 * 1024;
bool GoesOn = false;
bool Resumed = false;

// An argument of the probe's command line, as a text of its own.
std::string Argument(System& system, int index) {
  Token argument;
  ParamStr(system, index, argument);
  return std::string(std::string_view(argument));
}

// Whether an argument is `text`, asking for no memory: the module lookup
// asks it during the report.
bool ArgumentIs(System& system, int index, std::string_view text) {
  Token argument;
  ParamStr(system, index, argument);
  return std::string_view(argument) == text;
}

// Whether the second or third argument breaks the end so.
bool Breaks(System& system, std::string_view what) {
  return ArgumentIs(system, 2, what) || ArgumentIs(system, 3, what);
}

// The first RegCloseKey with close-faults, the first box with box-overflows.
bool CloseFaulted = false;
bool BoxOverflowed = false;

[[gnu::noinline, gnu::used]] void ProbeCloseFaults() { ProbeWrite(); }

// A frame outside the program's, so that it sees only what the program's
// handler declined: it lets the program go on once, as a debugger may.
EXCEPTION_DISPOSITION __cdecl GoOnAfterDecline(EXCEPTION_RECORD* record, void*, CONTEXT* context,
                                               void*) {
  constexpr DWORD Unwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;
  if ((record->ExceptionFlags & Unwinding) != 0 || !GoesOn || Resumed) {
    return ExceptionContinueSearch;
  }
  Resumed = true;
  // As if called: a return address's room on the stack, never used.
  context->Esp = ((context->Esp + ResumeAbove) & ~DWORD{15}) - 4;
  context->Eip = reinterpret_cast<DWORD>(&ProbeAfterDecline);
  return ExceptionContinueExecution;
}

struct FrameRecord {
  void* Next;
  void* Handler;
};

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
  if (kind == "breakpoint") ProbeBreakpoint();
  if (kind == "guard-page") ProbeGuardPage();
  if (kind == "software") ProbeSoftware();
  if (kind == "float-pending") ProbeFloatPending();
  if (kind == "exhausted-write") ProbeExhaustedWrite();
  if (kind == "exhausted-new") ProbeExhaustedNew();
  if (kind == "declined") ProbeRecurseSmall(&marker);
  if (kind.rfind("left-", 0) == 0) ProbeWriteWithLittleLeft(std::stoul(kind.substr(5)));
}

// One line in the probe's log, when the run names one.
void Note(const char* line) {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VELNOK_PROBE_LOG", path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  HANDLE log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(log, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  CloseHandle(log);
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
    if (!CloseFaulted && Breaks(*this, "close-faults")) {
      CloseFaulted = true;
      ProbeCloseFaults();
    }
    const std::int32_t status = Win32System::CloseKey(key);
    --openKeys_;
    Note("closed\n");
    return status;
  }

  std::int32_t QueryValue(RegistryKey key, const char* valueName, Dword* reserved, Dword* type,
                         std::uint8_t* data, Dword* size) override {
    if (data != nullptr) Fault(Argument(*this, 1));
    return Win32System::QueryValue(key, valueName, reserved, type, data, size);
  }

  int ShowMessage(void* owner, const char* text, const char* caption,
                  std::uint32_t type) override {
    volatile char marker = 1;
    if (!BoxOverflowed && Breaks(*this, "box-overflows")) {
      BoxOverflowed = true;
      ProbeRecurseSmall(&marker);
    }
    const char* shown = openKeys_ == 0 ? caption : "A registry key is still open";
    return Win32System::ShowMessage(owner, text, shown, type);
  }


 private:
  int openKeys_ = 0;
};

class FaultingFailureSystem : public Win32FailureSystem {
 public:
  explicit FaultingFailureSystem(System& system) : system_(system) {}

  CodeLocation LocateCode(const void* address) override {
    if (Breaks(system_, "lookup-faults")) ProbeDivide();
    volatile char marker = 1;
    if (Breaks(system_, "lookup-overflows")) ProbeRecurseSmall(&marker);
    return Win32FailureSystem::LocateCode(address);
  }

 private:
  System& system_;
};

}  // namespace
}  // namespace velnok

int main() {
  velnok::FaultingSystem system;
  if (velnok::Breaks(system, "filter-faults")) SetUnhandledExceptionFilter(&ProbeFaultingFilter);
  if (velnok::Breaks(system, "filter-gone")) SetUnhandledExceptionFilter(ProbeGoneFilter());
  if (velnok::Breaks(system, "filter-overflows")) {
    SetUnhandledExceptionFilter(&ProbeOverflowingFilter);
  }
  if (velnok::Breaks(system, "no-fiber")) ProbeFiberCreationFails(0);
  if (velnok::Breaks(system, "one-fiber")) ProbeFiberCreationFails(1);
  velnok::GoesOn = velnok::Argument(system, 1) == "declined";
  // Registered on the stack before the program's own handler, so outside it.
  velnok::FrameRecord goOn{reinterpret_cast<void*>(__readfsdword(0)),
                           reinterpret_cast<void*>(&velnok::GoOnAfterDecline)};
  __writefsdword(0, reinterpret_cast<DWORD>(&goOn));
  velnok::FaultingFailureSystem failures(system);
  const int status = velnok::EnterProgramOn(system, failures, velnok::ProbeVariant);
  __writefsdword(0, reinterpret_cast<DWORD>(goOn.Next));
  return status;
}
