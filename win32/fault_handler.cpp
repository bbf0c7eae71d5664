// Win32 layer: the one handler for system faults.
#include "win32/fault_handler.h"

#include <windows.h>
#include <intrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rtl/system_faults.h"
#include "win32/running_system.h"

namespace velnok {
namespace {

// Enough for the filter and the report (the user-interface library is
// loaded for it); a thread with less left has overflowed its stack.
constexpr std::size_t ReportStack = 128 * 1024;

// The fault being reported, kept out of the stack, which may be all but
// used up. The program runs one thread: there is one fault at a time.
struct PendingFault {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  void* FaultingFiber;
};

PendingFault Pending;
volatile LONG Reporting = 0;

// The bytes of stack below this frame: the stack's reservation starts at
// its bottom.
std::size_t StackLeft() {
  MEMORY_BASIC_INFORMATION stack{};
  if (VirtualQuery(&stack, &stack, sizeof stack) == 0) return 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&stack);
  const auto bottom = reinterpret_cast<std::uintptr_t>(stack.AllocationBase);
  return here - bottom;
}

// Returns only when the filter declines the fault.
void OfferAndReport() {
  EXCEPTION_POINTERS pointers{&Pending.Record, &Pending.Context};
  if (UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH) return;
  const EXCEPTION_RECORD& record = Pending.Record;
  const ULONG_PTR accessKind = record.NumberParameters > 0 ? record.ExceptionInformation[0] : 0;
  const ULONG_PTR accessed = record.NumberParameters > 1 ? record.ExceptionInformation[1] : 0;
  EndWithOfferedFailure(
      SystemFault(record.ExceptionCode, record.ExceptionAddress, accessKind, accessed));
}

void WINAPI ReportOnFiber(void*) {
  OfferAndReport();
  SwitchToFiber(Pending.FaultingFiber);
}

// The same thread keeps the locks it holds; the fiber's stack is fresh.
void ReportOnFreshStack() {
  Pending.FaultingFiber = ConvertThreadToFiber(nullptr);
  if (Pending.FaultingFiber == nullptr) EndAtOnce();
  void* reporter = CreateFiber(0, &ReportOnFiber, nullptr);
  if (reporter == nullptr) EndAtOnce();
  SwitchToFiber(reporter);
}

EXCEPTION_DISPOSITION __cdecl HandleFault(EXCEPTION_RECORD* record, void*, CONTEXT* context,
                                          void*) {
  constexpr DWORD Unwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;
  if ((record->ExceptionFlags & Unwinding) != 0 || !IsSystemFault(record->ExceptionCode)) {
    return ExceptionContinueSearch;
  }
  // A fault while one is being reported: the report itself is broken.
  if (InterlockedExchange(&Reporting, 1) != 0) EndAtOnce();
  Pending.Record = *record;
  Pending.Context = *context;
  if (StackLeft() >= ReportStack) {
    OfferAndReport();
  } else {
    ReportOnFreshStack();
  }
  // Declined: the system (a debugger) carries on with it, and a later fault
  // is offered afresh.
  InterlockedExchange(&Reporting, 0);
  return ExceptionContinueSearch;
}

}  // namespace

FaultHandler::FaultHandler()
    : next_(reinterpret_cast<void*>(__readfsdword(0))),
      handler_(reinterpret_cast<void*>(&HandleFault)) {
  static_assert(std::is_standard_layout_v<FaultHandler>);
  __writefsdword(0, reinterpret_cast<DWORD>(this));
}

FaultHandler::~FaultHandler() { __writefsdword(0, reinterpret_cast<DWORD>(next_)); }

}  // namespace velnok
