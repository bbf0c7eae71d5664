// Win32 layer: the one end of a failure that escapes the program.
#include "win32/failure_end.h"

#include <windows.h>

#include "rtl/failure_report.h"
#include "rtl/held_key.h"
#include "win32/fault_handler.h"
#include "win32/win32_system.h"

namespace velnok {
namespace {

// The reporting fiber's stack, committed when it is made: the filter and
// the report (the user-interface library is loaded for it) run on it.
constexpr SIZE_T ReportStack = 256 * 1024;

// Address space set aside for the end, reserved only: it costs no memory.
// Under Wine, with all else taken, the filter needs between 1.5 and 2 MiB
// of it to start a debugger. The user-interface library that the box needs
// maps more than ten MiB of images (its own and those it loads); 256 MiB
// leaves it room with a wide margin.
constexpr SIZE_T ReserveSize = 256 * 1024 * 1024;

// What the end works with, made at start-up and kept out of the stack,
// which may be all but used up when a failure arrives.
struct Preparation {
  System* Owner = nullptr;
  void* ReportingFiber = nullptr;
  void* Reserve = nullptr;
  unsigned short ControlWord = 0;
  bool HasSse = false;
  unsigned Mxcsr = 0;
};

// The failure being ended. The program runs one thread: one at a time.
struct PendingFailure {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  bool IsException;
  Failure Raised;  // when the program raised it itself
  bool Ends;       // false: only offered, it then travels up as a value
  bool Declined;
  void* ReturnTo;
};

Preparation Prepared;
PendingFailure Pending;
volatile LONG Ending = 0;
// What the raise of a declined failure carries, so that it is known again.
const char DeclinedMark = 0;

void MakeReserve() {
  Prepared.Reserve = VirtualAlloc(nullptr, ReserveSize, MEM_RESERVE, PAGE_NOACCESS);
}

void KeepFloatingPointState() {
  __asm__ volatile("fnstcw %0" : "=m"(Prepared.ControlWord));
  Prepared.HasSse = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != FALSE;
  if (Prepared.HasSse) __asm__ volatile("stmxcsr %0" : "=m"(Prepared.Mxcsr));
}

// The library code of the end expects the state a program starts with: no
// exception pending (the next instruction would raise it), an empty x87
// register stack, and every exception masked as it was.
void RestoreFloatingPointState() {
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(Prepared.ControlWord));
  if (Prepared.HasSse) __asm__ volatile("ldmxcsr %0" : : "m"(Prepared.Mxcsr));
}

// A failure arrives: false when one is being ended already.
bool Arrive() {
  if (InterlockedExchange(&Ending, 1) != 0) return false;
  if (Prepared.Reserve != nullptr) VirtualFree(Prepared.Reserve, 0, MEM_RELEASE);
  Prepared.Reserve = nullptr;
  RestoreFloatingPointState();
  return true;
}

// After a declined failure, all is as it was for the next one.
void ReadyForNext() {
  MakeReserve();
  InterlockedExchange(&Ending, 0);
}

// The one call of the system's filter: false when it declines.
bool LeftToTheProgram() {
  EXCEPTION_POINTERS pointers{&Pending.Record, &Pending.Context};
  return UnhandledExceptionFilter(&pointers) != EXCEPTION_CONTINUE_SEARCH;
}

Failure PendingAsFailure() {
  if (!Pending.IsException) return Pending.Raised;
  const EXCEPTION_RECORD& record = Pending.Record;
  const ULONG_PTR accessKind = record.NumberParameters > 0 ? record.ExceptionInformation[0] : 0;
  const ULONG_PTR accessed = record.NumberParameters > 1 ? record.ExceptionInformation[1] : 0;
  return ExceptionFailure(record.ExceptionCode, record.ExceptionAddress, accessKind, accessed);
}

// Before the end is prepared there is nothing to report with. A system
// whose end of the process returns (a test build's wrapper) ends here all
// the same.
[[noreturn]] void CloseReportAndEnd(const Failure& failure) {
  if (Prepared.Owner == nullptr) EndAtOnce();
  CloseHeldKey();
  ShowFailureReport(*Prepared.Owner, failure);
  Prepared.Owner->EndProcess(FailureExitStatus);
  EndAtOnce();
}

void EndPending() {
  Pending.Declined = !LeftToTheProgram();
  if (!Pending.Declined && Pending.Ends) CloseReportAndEnd(PendingAsFailure());
}

// The same thread, which keeps the locks it holds (the loader's, a heap's),
// on a stack of its own, fresh whatever is left of the failing one. Its
// handler frame catches a fault during the end: one is being ended then.
void WINAPI ReportOnFiber(void*) {
  const FaultHandler duringTheEnd;
  for (;;) {
    EndPending();
    SwitchToFiber(Pending.ReturnTo);
  }
}

void EndPendingOnFiber() {
  if (Prepared.ReportingFiber == nullptr) {
    EndPending();
    return;
  }
  Pending.ReturnTo = GetCurrentFiber();
  SwitchToFiber(Prepared.ReportingFiber);
}

// A failure of the program's own, offered at `raisedAt` and ended when
// `ending` is given. A declined one is raised for real, once all is ready
// for the next: a debugger gets it as the system would hand it one.
void OfferRaisedFailure(std::uint32_t code, const void* raisedAt, const Failure* ending) {
  if (!Arrive()) EndAtOnce();
  Pending.Record = EXCEPTION_RECORD{};
  Pending.Record.ExceptionCode = code;
  Pending.Record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  Pending.Record.ExceptionAddress = const_cast<void*>(raisedAt);
  RtlCaptureContext(&Pending.Context);
  Pending.IsException = false;
  Pending.Raised = ending != nullptr ? *ending : Failure{};
  Pending.Ends = ending != nullptr;
  EndPendingOnFiber();
  if (!Pending.Declined) return;
  ReadyForNext();
  const auto mark = reinterpret_cast<ULONG_PTR>(&DeclinedMark);
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 1, &mark);
}

}  // namespace

void PrepareFailureEnd(System& system) {
  Prepared.Owner = &system;
  KeepFloatingPointState();
  MakeReserve();
  if (ConvertThreadToFiber(nullptr) != nullptr || GetLastError() == ERROR_ALREADY_FIBER) {
    Prepared.ReportingFiber = CreateFiberEx(ReportStack, ReportStack, 0, &ReportOnFiber, nullptr);
  }
}

void EndWithFailure(const Failure& failure) {
  OfferRaisedFailure(ProgramFailureCode, failure.RaisedAt, &failure);
  EndAtOnce();
}

void EndWithException(const EXCEPTION_RECORD& record, const CONTEXT& context) {
  if (!Arrive()) EndAtOnce();
  Pending.Record = record;
  Pending.Context = context;
  Pending.IsException = true;
  Pending.Ends = true;
  EndPendingOnFiber();
  ReadyForNext();
}

bool IsDeclinedFailure(const EXCEPTION_RECORD& record) {
  return record.NumberParameters == 1 &&
         record.ExceptionInformation[0] == reinterpret_cast<ULONG_PTR>(&DeclinedMark);
}

void EndAtOnce() {
  CloseHeldKey();
  TerminateProcess(GetCurrentProcess(), FailureExitStatus);
  __builtin_unreachable();
}

// A failed registry read, offered where it arose; left to the program, it
// travels up as a value and is reported once the key is closed. From here
// to the end, a fault ends the program at once.
void Win32System::OfferFailure(std::uint32_t code, const void* address) {
  OfferRaisedFailure(code, address, nullptr);
}

}  // namespace velnok
