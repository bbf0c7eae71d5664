// Win32 layer: the frame-based handler for system faults. Only faults that
// no inner frame handles reach it, so system code that handles its own
// faults is left alone.
#include "win32/fault_frame.h"

#include <windows.h>
#include <intrin.h>

#include <type_traits>

#include "rtl/failure_report.h"
#include "rtl/system_faults.h"
#include "win32/code_location.h"

namespace velnok {
namespace {

struct PendingFault {
  DWORD Code;
  void* Address;
  ULONG_PTR AccessKind;
  ULONG_PTR AccessedAddress;
};

PendingFault Pending;

EExternal PendingException() {
  return SystemFault(Pending.Code, Pending.Address, Pending.AccessKind, Pending.AccessedAddress);
}

// Entered as if the faulting instruction had called it; the unwinder then
// finds the faulting frame and runs its clean-ups (the program is built with
// -fnon-call-exceptions so that such instructions have them).
[[noreturn]] void ThrowPendingFault() { throw PendingException(); }

bool InOwnImage(const void* address) {
  const HMODULE module = ModuleHolding(address);
  return module != nullptr && module == GetModuleHandleA(nullptr);
}

// From the unwinder of the C++ run-time library: the unwind information of
// the code at an address, or null when it has none.
extern "C" const void* _Unwind_Find_FDE(void* pc, void* bases);

// The unwinder can only leave code of this program that carries unwind
// information; hand-written pieces such as the stack probe carry none.
bool CanUnwindFrom(void* address) {
  void* bases[3];
  return InOwnImage(address) && _Unwind_Find_FDE(address, bases) != nullptr;
}

void RedirectToThrow(CONTEXT& context) {
  context.Esp -= sizeof(DWORD);
  // One past the faulting instruction, so that the unwinder, which looks
  // one byte before a return address, lands on it.
  *reinterpret_cast<DWORD*>(context.Esp) = context.Eip + 1;
  context.Eip = reinterpret_cast<DWORD>(&ThrowPendingFault);
}

DWORD WINAPI ReportPendingFault(void* owner) {
  System& system = *static_cast<System*>(owner);
  std::uint32_t status = FailureExitStatus;
  try {
    throw PendingException();
  } catch (...) {
    status = ReportFailure(system, nullptr);
  }
  system.EndProcess(status);
  return status;
}

// Where the faulting code cannot be unwound, the failure is reported where
// it stands and the program ends; the system releases what was held. The
// report runs on a thread of its own: after a stack overflow, the faulting
// thread has no stack left for a message box.
[[noreturn]] void ReportInPlace(System& system) {
  HANDLE reporter = CreateThread(nullptr, 0, &ReportPendingFault, &system, 0, nullptr);
  if (reporter != nullptr) WaitForSingleObject(reporter, INFINITE);
  ExitProcess(FailureExitStatus);
}

EXCEPTION_DISPOSITION __cdecl HandleFault(EXCEPTION_RECORD* record, void* frame,
                                          CONTEXT* context, void*) {
  constexpr DWORD Unwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;
  if ((record->ExceptionFlags & (Unwinding | EXCEPTION_NONCONTINUABLE)) != 0 ||
      !IsSystemFault(record->ExceptionCode)) {
    return ExceptionContinueSearch;
  }
  EXCEPTION_POINTERS pointers{record, context};
  if (UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH) {
    return ExceptionContinueSearch;  // a debugger takes it from here
  }
  Pending = {record->ExceptionCode, record->ExceptionAddress,
             record->NumberParameters > 0 ? record->ExceptionInformation[0] : 0,
             record->NumberParameters > 1 ? record->ExceptionInformation[1] : 0};
  if (!CanUnwindFrom(record->ExceptionAddress)) {
    ReportInPlace(static_cast<FaultFrame*>(frame)->Owner());
  }
  RedirectToThrow(*context);
  return ExceptionContinueExecution;
}

}  // namespace

FaultFrame::FaultFrame(System& system)
    : next_(reinterpret_cast<void*>(__readfsdword(0))),
      handler_(reinterpret_cast<void*>(&HandleFault)),
      system_(&system) {
  static_assert(std::is_standard_layout_v<FaultFrame>);
  __writefsdword(0, reinterpret_cast<DWORD>(this));
}

FaultFrame::~FaultFrame() { __writefsdword(0, reinterpret_cast<DWORD>(next_)); }

}  // namespace velnok
