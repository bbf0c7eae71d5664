// Win32 layer: what carries a failure to its end (win32/failure_end.h); the
// steps, and where they go on, are those of rtl/failure_end.h.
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

// The stacks of the two reporting fibers, committed when they are made: the
// filter and the report (the user-interface library is loaded for it) run
// on them. The first size that can be had.
constexpr SIZE_T FiberStackSizes[] = {256 * 1024, 64 * 1024};

// Address space set aside for the end, reserved only: it costs no memory.
// Under Wine, with all else taken, the filter needs between 1.5 and 2 MiB
// of it to start a debugger. The user-interface library that the box needs
// maps more than ten MiB of images (its own and those it loads); 256 MiB
// leaves it room with a wide margin. The first size that can be had.
constexpr SIZE_T ReserveSizes[] = {256 * 1024 * 1024, 32 * 1024 * 1024, 4 * 1024 * 1024};

// What the system keeps of the main thread's stack for the handler of an
// overflow there (SetThreadStackGuarantee): enough to take the failure in
// and move the end away. (Wine keeps one page whatever is asked.)
constexpr ULONG OverflowHandlerRoom = 16 * 1024;

// Where the steps begin below the outermost handler frame: far enough below
// it that nothing they push reaches the frame's record, which the system
// still walks, and aligned as library code built for SSE may assume.
constexpr std::uintptr_t RoomBelowOutermostFrame = 64;
constexpr std::uintptr_t StackAlignment = 16;

// The buffer of __builtin_setjmp: five words, as GCC asks on every target
// (the frame pointer, the resume address, the stack pointer, and two words
// that a target may use).
constexpr int RetryPointWords = 5;

// What start-up prepared, kept out of the stack, which may be all but used
// up when a failure arrives. Written at start-up; after that only the
// reserve (made again after a declined failure) and the fibers (one that an
// overflow left in the middle is forgotten).
struct Preparation {
  System* Owner = nullptr;
  const FaultHandler* OutermostFrame = nullptr;
  // The report fiber, then the spare one.
  void* ReportingFibers[2] = {};
  void* Reserve = nullptr;
  unsigned short ControlWord = 0;
  bool HasSse = false;
  unsigned Mxcsr = 0;
};

// The failure being ended, beside its record (rtl/failure_end.h), written as
// it arrives and as the steps move.
struct FailureInProgress {
  // What the filter is given: a fault's own record and context, copied off
  // the stack that faulted, or those of a failure the program raised.
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  // A fault whose failure the steps are still to write from its record.
  bool Undescribed;
  // A failed registry read or text: once offered, it travels up as a value.
  bool TravelsUp;
  // The main thread's fiber, where every failure arrives: it waits there
  // for the steps to return, or to be told to run them below the outermost
  // frame.
  void* MainFiber;
  bool GoBelowOutermostFrame;
  bool RanBelowOutermostFrame;
  bool RanInHandlerRoom;
  // Where the steps run: their handler frame (null when they do not run),
  // its fiber, and the point they go on from after a fault.
  const FaultHandler* StepsFrame;
  void* StepsFiber;
  void* RetryPoint[RetryPointWords];
};

Preparation Prepared;
FailureInProgress Machinery;
// Where the end keeps the held key once the frame that held it is given up.
constinit HeldKey KeptKey;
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
void KeepOwnFileName() { CopyModuleFileName(nullptr, ProgramNameRoom()); }

void* MakeFiber(LPFIBER_START_ROUTINE start) {
  for (const SIZE_T size : FiberStackSizes) {
    void* fiber = CreateFiberEx(size, size, 0, start, nullptr);
    if (fiber != nullptr) return fiber;
  }
  return nullptr;
}

// A reporting fiber other than `here`, or null when none is left. Out of
// line: the decision counts the stacks left with it, and the move takes one.
[[gnu::noinline]] void* FiberOtherThan(const void* here) {
  for (void* fiber : Prepared.ReportingFibers) {
    if (fiber != nullptr && fiber != here) return fiber;
  }
  return nullptr;
}

void Forget(const void* fiber) {
  for (void*& kept : Prepared.ReportingFibers) {
    if (kept == fiber) kept = nullptr;
  }
}

StacksLeft Left() {
  if (FiberOtherThan(GetCurrentFiber()) != nullptr) return StacksLeft::Fiber;
  if (!Machinery.RanBelowOutermostFrame) return StacksLeft::BelowOutermostFrame;
  if (!Machinery.RanInHandlerRoom) return StacksLeft::HandlerRoom;
  return StacksLeft::None;
}

std::uintptr_t Parameter(const EXCEPTION_RECORD& record, DWORD index) {
  return record.NumberParameters > index ? record.ExceptionInformation[index] : 0;
}

// Runs on: the stack the steps run on. The Recording phase of the table.
void TakeTheFailureIn() {
  if (Machinery.Undescribed) {
    const EXCEPTION_RECORD& record = Machinery.Record;
    DescribeException(InHand().Reported, record.ExceptionCode, record.ExceptionAddress,
                      Parameter(record, 0), Parameter(record, 1));
    Machinery.Undescribed = false;
  }
  GiveBackReserve();
  RestoreFloatingPointState();
  InHand().Phase = FailurePhase::Offering;
}

// The filter's three answers: EXCEPTION_CONTINUE_SEARCH declines the
// failure (a debugger wants it); EXCEPTION_EXECUTE_HANDLER leaves it to the
// program; EXCEPTION_CONTINUE_EXECUTION, which Wine gives after mending a
// write to resource data, leaves it to the program too, whose code is not
// trusted to go on.
void OfferToFilter() {
  EXCEPTION_POINTERS pointers{&Machinery.Record, &Machinery.Context};
  if (UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH) {
    InHand().Phase = FailurePhase::Declined;
  } else {
    InHand().Phase = Machinery.TravelsUp ? FailurePhase::Idle : FailurePhase::ClosingKey;
  }
}

// Runs on: a reporting fiber, or the main thread's stack (right here, below
// its outermost frame, or in the handler's room). The steps from where the
// record of the failure stands; after a fault during one, the handler
// unwinds back to the retry point below and they go on from what the record
// says then. Returns only when the failure is not reported here: declined,
// or left to travel up.
void RunTheSteps() {
  const FaultHandler duringTheEnd(&ReceiveException);
  Machinery.StepsFrame = &duringTheEnd;
  Machinery.StepsFiber = GetCurrentFiber();
  __builtin_setjmp(Machinery.RetryPoint);
  if (InHand().Phase == FailurePhase::Recording) TakeTheFailureIn();
  if (InHand().Phase == FailurePhase::Offering) OfferToFilter();
  const FailurePhase phase = InHand().Phase;
  if (phase == FailurePhase::Idle || phase == FailurePhase::Declined) {
    Machinery.StepsFrame = nullptr;
    return;
  }
  ContinueFailureEnd(*Prepared.Owner);
  EndAtOnce();
}

// Each reporting fiber's life: the steps of each failure that comes to it,
// then back to the main thread's fiber.
void WINAPI ReportingFiberMain(void*) {
  for (;;) {
    RunTheSteps();
    SwitchToFiber(Machinery.MainFiber);
  }
}

[[noreturn]] void RunTheStepsToTheEnd() {
  RunTheSteps();
  // Declined, or left to travel up, with the program's frames given up:
  // nothing to go back to.
  EndAtOnce();
}

// Runs on: the main thread's stack. The steps from just below the outermost
// handler frame, over the program's own frames and the handler frames
// inside it, which are given up: the one thing of theirs that must be
// released, the key their registry object holds, is taken over first, and
// closed by the steps.
[[noreturn]] void RunTheStepsBelowOutermostFrame() {
  KeptKey.TakeOverKeyHeldNow();
  Machinery.RanBelowOutermostFrame = true;
  const auto frame = reinterpret_cast<std::uintptr_t>(Prepared.OutermostFrame);
  const std::uintptr_t top = (frame - RoomBelowOutermostFrame) & ~(StackAlignment - 1);
  __writefsdword(0, static_cast<DWORD>(frame));
  __asm__ volatile("movl %0, %%esp\n\tcall *%1"
                   :
                   : "r"(top), "r"(&RunTheStepsToTheEnd)
                   : "memory");
  __builtin_unreachable();
}

// Carries out where the end goes on, from the stack it is on now: a
// reporting fiber other than this one; the main thread's stack below the
// outermost frame (from another fiber, the main fiber is told to go
// there); or right here, its steps run on this stack. Returns when the
// failure is not reported: declined, or left to travel up.
void GoOnAt(GoOn where) {
  void* const here = GetCurrentFiber();
  if (where == GoOn::Fiber) {
    SwitchToFiber(FiberOtherThan(here));
    if (!Machinery.GoBelowOutermostFrame) return;
    where = GoOn::BelowOutermostFrame;
  }
  if (where == GoOn::BelowOutermostFrame) {
    if (here == Machinery.MainFiber) RunTheStepsBelowOutermostFrame();
    Machinery.GoBelowOutermostFrame = true;
    SwitchToFiber(Machinery.MainFiber);
    return;
  }
  RunTheSteps();
}

// Runs on: the stack that faulted during the end, inside the handler. A
// fault with a retry point on this stack goes back to it; otherwise a stack
// that overflowed is left for good (a fiber left so is forgotten), and the
// end goes on where it was decided, or right here for a fault with no
// retry point on this stack.
[[noreturn]] void RetryAfterFault(GoOn where) {
  void* const here = GetCurrentFiber();
  if (where == GoOn::SameStack && Machinery.StepsFrame != nullptr &&
      Machinery.StepsFiber == here) {
    RtlUnwind(const_cast<FaultHandler*>(Machinery.StepsFrame), nullptr, nullptr, nullptr);
    __builtin_longjmp(Machinery.RetryPoint, 1);
  }
  if (where != GoOn::SameStack) Forget(here);
  if (where == GoOn::HandlerRoom) Machinery.RanInHandlerRoom = true;
  if (where != GoOn::EndAtOnce) GoOnAt(where);
  EndAtOnce();
}

bool StartsAFailure(FailurePhase phase) {
  return phase == FailurePhase::Idle || phase == FailurePhase::Declined;
}

// The decision for a failure or a fault, its phase and form set at once.
// A fault during the end is then carried out from here; for a new failure,
// where its steps go is returned.
GoOn Decide(bool stackOverflowed) {
  FailureInHand& inHand = InHand();
  const bool starts = StartsAFailure(inHand.Phase);
  const FaultDecision next = DecideAfterFault(inHand.Phase, inHand.Form, stackOverflowed, Left(),
                                              Machinery.TravelsUp);
  inHand.Phase = next.Phase;
  inHand.Form = next.Form;
  if (!starts) {
    RestoreFloatingPointState();
    RetryAfterFault(next.Where);
  }
  return next.Where;
}

// After a declined failure, all is as it was for the next one, the reserve
// as large as can be had now, or none.
void ReadyForNext() {
  MakeReserve();
  InHand().Phase = FailurePhase::Idle;
}

bool IsDeclinedFailure(const EXCEPTION_RECORD& record) {
  return record.NumberParameters == 1 &&
         record.ExceptionInformation[0] == reinterpret_cast<ULONG_PTR>(&DeclinedMark);
}

// A failure of the program's own, offered at `raisedAt` and ended when
// `ending` is given. A declined one is raised for real, once all is ready
// for the next: a debugger gets it as the system would hand it one.
[[gnu::noinline]] void OfferRaisedFailure(std::uint32_t code, const void* raisedAt,
                                          const Failure* ending) {
  const GoOn where = Decide(false);
  Machinery.TravelsUp = ending == nullptr;
  if (ending != nullptr) InHand().Reported = *ending;
  Machinery.Record = EXCEPTION_RECORD{};
  Machinery.Record.ExceptionCode = code;
  Machinery.Record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  Machinery.Record.ExceptionAddress = const_cast<void*>(raisedAt);
  CaptureCallerContext(Machinery.Context);
  GoOnAt(where);
  if (InHand().Phase != FailurePhase::Declined) return;
  ReadyForNext();
  const auto mark = reinterpret_cast<ULONG_PTR>(&DeclinedMark);
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 1, &mark);
}

}  // namespace

void PrepareFailureEnd(System& system, FailureSystem& failures, const FaultHandler& outermost) {
  Prepared.Owner = &system;
  Prepared.OutermostFrame = &outermost;
  PrepareFailureSystem(failures);
  KeepFloatingPointState();
  KeepOwnFileName();
  MakeReserve();
  ULONG room = OverflowHandlerRoom;
  SetThreadStackGuarantee(&room);
  const bool isFiber =
      ConvertThreadToFiber(nullptr) != nullptr || GetLastError() == ERROR_ALREADY_FIBER;
  Machinery.MainFiber = GetCurrentFiber();
  if (isFiber) {
    for (void*& fiber : Prepared.ReportingFibers) fiber = MakeFiber(&ReportingFiberMain);
  }
}

void EndWithFailure(const Failure& failure) {
  OfferRaisedFailure(ProgramFailureCode, failure.RaisedAt, &failure);
  EndAtOnce();
}

// Runs on: the stack that faulted, which may be all but used up: the phase
// is set before anything else, and the record and context are only copied
// into static storage; the failure is written from them by the steps, on
// their own stack.
void ReceiveException(const EXCEPTION_RECORD& record, const CONTEXT& context) {
  if (IsDeclinedFailure(record)) return;
  const GoOn where = Decide(record.ExceptionCode == EXCEPTION_STACK_OVERFLOW);
  Machinery.Record = record;
  Machinery.Context = context;
  Machinery.Undescribed = true;
  Machinery.TravelsUp = false;
  GoOnAt(where);
  ReadyForNext();
}

void EndAtOnce() {
  InHand().Phase = FailurePhase::Ending;
  CloseKeyHeldNow(*Prepared.Owner);
  TerminateProcess(GetCurrentProcess(), FailureExitStatus);
  __builtin_unreachable();
}

// A failed registry read, offered where it arose; left to the program, it
// travels up as a value and is reported once the key is closed.
void Win32FailureSystem::OfferFailure(std::uint32_t code, const void* address) {
  OfferRaisedFailure(code, address, nullptr);
}

}  // namespace velnok
