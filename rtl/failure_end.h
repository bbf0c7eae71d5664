// The end of a failure that escapes the program, whoever ends it: the
// launch sequence with a failure that came up as a value, or the Win32
// layer with a fault, exhausted memory or a misused library call. Its steps,
// in this order:
//   1. the held registry key closed (rtl/held_key.h);
//   2. the report's text written: the class, the module and offset of the
//      code that raised the failure, the message (rtl/failure_report.h);
//   3. the report shown, a task-modal "Application Error" box;
//   4. the process ended with exit status 1.
// The failure being ended is one record, kept out of the stack, whose phase
// says which step it has reached, so that a fault during a step can be
// answered by what is left (win32/failure_end.h): after a fault in the
// module lookup or the text, the report is written again in its plain form,
// which looks nothing up. Nothing here asks for memory.
#pragma once

#include <cstdint>

#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok {

// How far the failure being ended has got.
enum class FailurePhase : std::uint8_t {
  None,             // no failure is being ended
  Arriving,         // recorded; the system's filter is still to have it
  OfferedToFilter,  // the system's filter has it
  Declined,         // the filter left it to the system (a debugger wants it)
  Reporting,        // steps 1 and 2
  ShowingReport,    // step 3
  Ended,            // step 4
};

// Which form the report's text takes.
enum class ReportForm : std::uint8_t {
  Located,  // the module of the raising code looked up
  Plain,    // the address as it is, against the program's own name, as for
            // an address in no module: nothing looked up
};

// The failure being ended. The program runs one thread: one at a time.
struct FailureInHand {
  Failure Reported{};
  FailurePhase Phase = FailurePhase::None;
  ReportForm Form = ReportForm::Located;
};

FailureInHand& FailureBeingEnded();

// The program's own file name, which the plain form names. Given once at
// start-up, where the lookup cannot have failed yet; until then the plain
// form names no module.
void KeepProgramName(const char* name);

// Ends `failure` by the steps above, from step 1, in its located form.
// Returns only where the system's end of the process returns (a test's
// fake).
void CloseReportAndEnd(System& system, const Failure& failure);

// Goes on with the failure being ended, from step 1, in the form that its
// record gives: what the end does again after a fault during a step.
void ContinueFailureEnd(System& system);

}  // namespace velnok
