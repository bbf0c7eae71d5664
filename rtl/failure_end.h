// The end of a failure that escapes the program: the one account of its
// steps, of what a fault during them means, and of where the end goes on.
// The launch sequence ends a failure that came up as a value; the Win32
// layer (win32/failure_end.cpp) ends a fault, exhausted memory or a misused
// library call, and carries out what DecideAfterFault below decides. Nothing
// here asks for memory.
//
// A failure is recorded, offered to the system's unhandled-exception filter,
// and then ended by the four steps. Each step begins by setting its phase in
// the failure's record, so that a fault reads which step it struck; the
// handler of a fault sets it before it builds anything on the stack that
// faulted, which may be all but used up:
//
//   Phase          What runs                 A fault in it   Then
//   -------------  ------------------------  --------------  ------------------------------
//   Idle,          nothing of the end: the   a new failure   Recording, located, on a
//   Declined       filter left the last one                  reporting fiber; with none,
//                  to the system                             right here, or after a stack
//                                                            overflow below the outermost
//                                                            handler frame
//   Recording      the failure taken in off  the stack ran   Recording
//                  the stack that faulted    out first
//                  (its record copied, its
//                  text written), the
//                  reserve given back
//   Offering       the system's filter       the filter      ClosingKey, the filter given
//                                            failed          up (Idle for a failure that
//                                                            travels up as a value)
//   ClosingKey     1. the held key closed    RegCloseKey     ClosingKey: the close tried
//                  (rtl/held_key.h)          failed          once more (the key keeps
//                                                            count, and is left after two)
//   WritingReport  2. the module looked up,  located: the    WritingReport, plain: the
//                  the report's text         lookup failed   address against the program's
//                  written (rtl/failure_     plain: no stack own name, nothing looked up
//                  report.h)                 is left         end at once
//   ShowingReport  3. the task-modal         the box failed  end at once
//                  "Application Error" box
//   Ending         4. exit status 1          the end failed  end at once
//
// "Then" goes on on the stack the steps run on, from their retry point once
// the frames the fault struck are unwound. After a stack overflow that stack
// is given up, and the end goes on on the next one left, best first:
//   1. a reporting fiber not used yet (start-up makes two: a report fiber
//      and a spare one);
//   2. the main thread's stack, from just below the outermost handler frame,
//      over the program's own frames, which are given up (the end takes
//      over the key that one of them holds);
//   3. what the system keeps of the stack for the handler of an overflow, in
//      the plain form, which needs the least;
//   4. none: end at once.
// A box that overflowed is written and shown again there (WritingReport,
// the same form), as its text was on the stack given up; the Ending step
// never goes on elsewhere. "End at once" closes the held key if it still
// can be and ends the process with exit status 1, waiting for nothing.
//
// When the filter declines the failure (a debugger wants it), the system has
// it and the end is ready for the next one; a failure that travels up as a
// value (a registry read, a text too long) is only offered where it arose,
// and the launch sequence ends it once it reaches the top, from step 1.
#pragma once

#include <cstdint>

#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

// Where the failure being ended stands: the step being taken.
enum class FailurePhase : std::uint8_t {
  Idle,
  Recording,
  Offering,
  Declined,
  ClosingKey,
  WritingReport,
  ShowingReport,
  Ending,
};

// Which form the report's text takes.
enum class ReportForm : std::uint8_t {
  Located,  // the module of the raising code looked up
  Plain,    // the address as it is, against the program's own name, as for
            // an address in no module: nothing looked up
};

// Where the end goes on.
enum class GoOn : std::uint8_t {
  SameStack,            // where the steps run, from their retry point
  Fiber,                // a reporting fiber not used yet
  BelowOutermostFrame,  // the main thread's stack below the outermost frame
  HandlerRoom,          // right here, inside the handler
  EndAtOnce,
};

// The stacks left for the end to go on on after a stack overflow, best
// first: each is where it goes on then.
enum class StacksLeft : std::uint8_t {
  Fiber = static_cast<std::uint8_t>(GoOn::Fiber),
  BelowOutermostFrame = static_cast<std::uint8_t>(GoOn::BelowOutermostFrame),
  HandlerRoom = static_cast<std::uint8_t>(GoOn::HandlerRoom),
  None = static_cast<std::uint8_t>(GoOn::EndAtOnce),
};

struct FaultDecision {
  FailurePhase Phase;
  ReportForm Form;
  GoOn Where;
};

// The table above, from a fault's plain facts: the phase and form it struck,
// whether it overflowed the stack, the stacks left, and whether the failure
// being ended travels up as a value once offered. When it ends at once, the
// phase and form it gives mean nothing.
FaultDecision DecideAfterFault(FailurePhase phase, ReportForm form, bool stackOverflowed,
                               StacksLeft left, bool travelsUp);

// The failure being ended. The program runs one thread: one at a time.
struct FailureInHand {
  Failure Reported{};
  FailurePhase Phase = FailurePhase::Idle;
  ReportForm Form = ReportForm::Located;
};

FailureInHand& FailureBeingEnded();

// Once, at start-up, before anything can fail: what the end offers failures
// to and looks code up with, and the program's own file name, which the
// plain form names (none until then), written into its room here.
void PrepareFailureSystem(FailureSystem& system);
char (&ProgramNameRoom())[MaxModuleName];

// A failure that the program raised, offered to the system's filter where
// it arose (FailureSystem::OfferFailure) under ProgramFailureCode.
void OfferFailure(const void* raisedAt);

// Ends `failure` from step 1, in its located form. Returns only where the
// system's end of the process returns (a test's fake).
void CloseReportAndEnd(System& system, const Failure& failure);

// Goes on with the failure being ended from the step and in the form that
// its record gives (ClosingKey or WritingReport).
void ContinueFailureEnd(System& system);

}  // namespace velnok
