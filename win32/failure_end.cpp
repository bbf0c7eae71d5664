// Win32 layer: what brings a failure to its end.
#include "win32/failure_end.h"

#include <windows.h>
#include <intrin.h>

#include <cstdint>

#include "rtl/failure_end.h"
#include "rtl/failure_report.h"
#include "rtl/held_key.h"
#include "win32/fault_handler.h"
#include "win32/win32_system.h"

namespace velnok {
namespace {

// The stacks of the two fibers, committed when they are made: the filter
// and the report (the user-interface library is loaded for it) run on them.
// The first size that can be had.
constexpr SIZE_T StackSizes[] = {256 * 1024, 64 * 1024};

// Address space set aside for the end, reserved only: it costs no memory.
// Under Wine, with all else taken, the filter needs between 1.5 and 2 MiB
// of it to start a debugger. The user-interface library that the box needs
// maps more than ten MiB of images (its own and those it loads); 256 MiB
// leaves it room with a wide margin. The first size that can be had.
constexpr SIZE_T ReserveSizes[] = {256 * 1024 * 1024, 32 * 1024 * 1024, 4 * 1024 * 1024};

// What the system keeps of the main thread's stack for the handler of an
// overflow there: enough to take the failure in and move the end away. (Wine
// keeps one page whatever is asked.)
constexpr ULONG MainThreadRoom = 16 * 1024;

// What start-up prepared, kept out of the stack, which may be all but used
// up when a failure arrives.
struct Preparation {
  System* Owner = nullptr;
  // The reporting fiber and the spare one; a fiber that the end left in
  // the middle (after a stack overflow on it) is forgotten.
  void* Places[2] = {};
  void* Reserve = nullptr;
  unsigned short ControlWord = 0;
  bool HasSse = false;
  unsigned Mxcsr = 0;
};

// What the Win32 side keeps of the failure being ended, beside its record
// (rtl/failure_end.h): what the filter is given, where the end goes back to
// and where a fault during a step comes back to.
struct FailureMachinery {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  // A failed registry read: once the filter has left it to the program, it
  // travels up as a value.
  bool OnlyOffered;
  // The fiber that the failure arrived on.
  void* ReturnTo;
  // Where the end's steps run now: their handler frame, its fiber, and the
  // point they go on from after a fault (null when they do not run).
  const FaultHandler* StepsFrame;
  void* StepsOn;
  void* GoOnPoint[5];
};

Preparation Prepared;
FailureMachinery Machinery;
// What the raise of a declined failure carries, so that it is known again.
const char DeclinedMark = 0;

FailureInHand& InHand() { return FailureBeingEnded(); }

void MakeReserve() {
  for (const SIZE_T size : ReserveSizes) {
    Prepared.Reserve = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (Prepared.Reserve != nullptr) return;
  }
}

void GiveBackReserve() {
  if (Prepared.Reserve != nullptr) VirtualFree(Prepared.Reserve, 0, MEM_RELEASE);
  Prepared.Reserve = nullptr;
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

// The file name without its folder, as the located report names modules.
void KeepOwnFileName() {
  char name[MaxModuleName];
  CopyModuleFileName(nullptr, name);
  KeepProgramName(name);
}

void* MakeFiber(LPFIBER_START_ROUTINE start) {
  for (const SIZE_T size : StackSizes) {
    void* fiber = CreateFiberEx(size, size, 0, start, nullptr);
    if (fiber != nullptr) return fiber;
  }
  return nullptr;
}

// A place of the end's other than `here`, or null when none is left.
void* PlaceOtherThan(const void* here) {
  for (void* place : Prepared.Places) {
    if (place != nullptr && place != here) return place;
  }
  return nullptr;
}

void Forget(const void* place) {
  for (void*& kept : Prepared.Places) {
    if (kept == place) kept = nullptr;
  }
}

// `reported` is null for a failure that is only offered: it travels up as a
// value, which is what gets reported.
void Arrive(const Failure* reported) {
  InHand().Phase = FailurePhase::Arriving;
  if (reported != nullptr) InHand().Reported = *reported;
  InHand().Form = ReportForm::Located;
  Machinery.OnlyOffered = reported == nullptr;
  GiveBackReserve();
  RestoreFloatingPointState();
}

// After a declined failure, all is as it was for the next one, the reserve
// as large as can be had now, or none.
void ReadyForNext() {
  MakeReserve();
  InHand().Phase = FailurePhase::None;
}

void OfferToFilter() {
  InHand().Phase = FailurePhase::OfferedToFilter;
  EXCEPTION_POINTERS pointers{&Machinery.Record, &Machinery.Context};
  if (UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH) {
    InHand().Phase = FailurePhase::Declined;
  } else {
    InHand().Phase = Machinery.OnlyOffered ? FailurePhase::None : FailurePhase::Reporting;
  }
}

// The end's steps from where the record of the failure stands, on the
// place that runs them. A fault during a step comes back to the point
// below, once what it struck is unwound; the steps then go on from what
// the record says now. Returns only when the failure is not reported here:
// declined, or left to travel up.
void RunTheSteps() {
  const FaultHandler duringTheEnd(&ReceiveException);
  Machinery.StepsFrame = &duringTheEnd;
  Machinery.StepsOn = GetCurrentFiber();
  __builtin_setjmp(Machinery.GoOnPoint);
  if (InHand().Phase == FailurePhase::Arriving) OfferToFilter();
  const FailurePhase phase = InHand().Phase;
  if (phase == FailurePhase::None || phase == FailurePhase::Declined) {
    Machinery.StepsFrame = nullptr;
    return;
  }
  ContinueFailureEnd(*Prepared.Owner);
  EndAtOnce();
}

// Each fiber's life: the steps of each failure that comes to it, then back
// to the fiber that the failure arrived on.
void WINAPI RunTheStepsHere(void*) {
  for (;;) {
    RunTheSteps();
    SwitchToFiber(Machinery.ReturnTo);
  }
}

[[noreturn]] void RunTheStepsToTheEnd() {
  RunTheSteps();
  // Declined, with the program's frames given up: nothing to go back to.
  EndAtOnce();
}

// The steps on the main thread's stack from just below the outermost handler
// frame, over the program's own frames, which are given up: what is left to
// a stack overflow there when start-up made no fiber. Nothing of those
// frames holds anything that must be released; the held key is closed by
// the steps.
[[noreturn]] void RunTheStepsBelow(const FaultHandler& outermost) {
  const auto frame = reinterpret_cast<std::uintptr_t>(&outermost);
  const std::uintptr_t top = (frame - 64) & ~std::uintptr_t{15};
  __writefsdword(0, static_cast<DWORD>(frame));
  __asm__ volatile("movl %0, %%esp\n\tcall *%1" : : "r"(top), "r"(&RunTheStepsToTheEnd) : "memory");
  __builtin_unreachable();
}

// On a fiber of the end's when there is one; else right here, or, when
// here is the stack that overflowed, below the frame that took the failure.
void EndOnAPlace(const FaultHandler* receivedBy) {
  Machinery.ReturnTo = GetCurrentFiber();
  void* place = PlaceOtherThan(Machinery.ReturnTo);
  if (place != nullptr) {
    SwitchToFiber(place);
  } else if (receivedBy != nullptr && Machinery.Record.ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    RunTheStepsBelow(*receivedBy);
  } else {
    RunTheSteps();
  }
}

// After a fault during the end, the steps go on: where they ran, from the
// point they go on from, unless the stack is used up; else on a place not
// used yet (a fiber left in the middle is forgotten); else right here
// inside the handler, which the steps' own frame then covers.
[[noreturn]] void GoOnElsewhere(bool stackOverflowed) {
  void* const here = GetCurrentFiber();
  if (!stackOverflowed && Machinery.StepsFrame != nullptr && Machinery.StepsOn == here) {
    RtlUnwind(const_cast<FaultHandler*>(Machinery.StepsFrame), nullptr, nullptr, nullptr);
    __builtin_longjmp(Machinery.GoOnPoint, 1);
  }
  void* place = PlaceOtherThan(here);
  if (place != nullptr) {
    Forget(here);
    Machinery.StepsFrame = nullptr;
    SwitchToFiber(place);
  } else if (!stackOverflowed) {
    RunTheSteps();
  }
  EndAtOnce();
}

// A fault while a failure is being ended: what the end still does depends
// on the step it struck.
[[noreturn]] void GoOnAfterFault(bool stackOverflowed) {
  RestoreFloatingPointState();
  FailureInHand& inHand = InHand();
  switch (inHand.Phase) {
    case FailurePhase::Arriving:
    case FailurePhase::OfferedToFilter:
      // The filter (or a filter it calls) faulted: on without it.
      inHand.Phase = Machinery.OnlyOffered ? FailurePhase::None : FailurePhase::Reporting;
      break;
    case FailurePhase::Reporting:
      // The plain form looks nothing up: only a lack of stack can stop it.
      if (inHand.Form == ReportForm::Plain && !stackOverflowed) EndAtOnce();
      inHand.Form = ReportForm::Plain;
      break;
    default:
      EndAtOnce();
  }
  GoOnElsewhere(stackOverflowed);
}

bool IsDeclinedFailure(const EXCEPTION_RECORD& record) {
  return record.NumberParameters == 1 &&
         record.ExceptionInformation[0] == reinterpret_cast<ULONG_PTR>(&DeclinedMark);
}

// A failure of the program's own, offered at `raisedAt` and ended when
// `ending` is given. A declined one is raised for real, once all is ready
// for the next: a debugger gets it as the system would hand it one.
//
// On x86 the system's RtlCaptureContext takes the registers of the code
// that called this function from this function's frame pointer, and the
// programs' code keeps none (cmake/windows_build.cmake): this one does.
[[gnu::noinline, gnu::optimize("no-omit-frame-pointer")]] void OfferRaisedFailure(
    std::uint32_t code, const void* raisedAt, const Failure* ending) {
  const FailurePhase phase = InHand().Phase;
  if (phase != FailurePhase::None && phase != FailurePhase::Declined) GoOnAfterFault(false);
  Machinery.Record = EXCEPTION_RECORD{};
  Machinery.Record.ExceptionCode = code;
  Machinery.Record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  Machinery.Record.ExceptionAddress = const_cast<void*>(raisedAt);
  RtlCaptureContext(&Machinery.Context);
  Arrive(ending);
  EndOnAPlace(nullptr);
  if (InHand().Phase != FailurePhase::Declined) return;
  ReadyForNext();
  const auto mark = reinterpret_cast<ULONG_PTR>(&DeclinedMark);
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 1, &mark);
}

void EndException(const EXCEPTION_RECORD& record, const CONTEXT& context,
                  const FaultHandler& frame) {
  Machinery.Record = record;
  Machinery.Context = context;
  const ULONG_PTR accessKind = record.NumberParameters > 0 ? record.ExceptionInformation[0] : 0;
  const ULONG_PTR accessed = record.NumberParameters > 1 ? record.ExceptionInformation[1] : 0;
  const Failure failure =
      ExceptionFailure(record.ExceptionCode, record.ExceptionAddress, accessKind, accessed);
  Arrive(&failure);
  EndOnAPlace(&frame);
  ReadyForNext();
}

}  // namespace

void PrepareFailureEnd(System& system) {
  Prepared.Owner = &system;
  KeepFloatingPointState();
  KeepOwnFileName();
  MakeReserve();
  ULONG room = MainThreadRoom;
  SetThreadStackGuarantee(&room);
  if (ConvertThreadToFiber(nullptr) != nullptr || GetLastError() == ERROR_ALREADY_FIBER) {
    for (void*& place : Prepared.Places) place = MakeFiber(&RunTheStepsHere);
  }
}

void EndWithFailure(const Failure& failure) {
  OfferRaisedFailure(ProgramFailureCode, failure.RaisedAt, &failure);
  EndAtOnce();
}

void ReceiveException(const EXCEPTION_RECORD& record, const CONTEXT& context,
                      const FaultHandler& frame) {
  if (IsDeclinedFailure(record)) return;
  const FailurePhase phase = InHand().Phase;
  if (phase == FailurePhase::None || phase == FailurePhase::Declined) {
    EndException(record, context, frame);
    return;
  }
  GoOnAfterFault(record.ExceptionCode == EXCEPTION_STACK_OVERFLOW);
}

void EndAtOnce() {
  CloseHeldKey();
  TerminateProcess(GetCurrentProcess(), FailureExitStatus);
  __builtin_unreachable();
}

// A failed registry read, offered where it arose; left to the program, it
// travels up as a value and is reported once the key is closed.
void Win32System::OfferFailure(std::uint32_t code, const void* address) {
  OfferRaisedFailure(code, address, nullptr);
}

}  // namespace velnok
