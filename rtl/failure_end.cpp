/*
 * Carries one failure from a static record through its report to the end of the process.
 * CloseReportAndEnd fills the record and ContinueFailureEnd works from it alone, so the steps can
 * run again without the failure being passed in. The phase is written ahead of the work it names,
 * so that a fault finds it current.
 */
#include "rtl/failure_end.h"

#include <string_view>

#include "rtl/bounded_text.h"
#include "rtl/failure_report.h"
#include "rtl/held_key.h"

namespace velnok {
namespace {

FailureInHand InHand;
char ProgramName[MaxModuleName];

// The plain form of where the failure arose: no lookup, which may be what
// failed.
CodeLocation PlainLocation(const void* address) {
  CodeLocation location{};
  BoundedText(location.ModuleName, sizeof location.ModuleName).Append(ProgramName);
  // With no module base to subtract, the offset is the whole address.
  location.Offset = reinterpret_cast<std::uintptr_t>(address);
  return location;
}

}  // namespace

FailureInHand& FailureBeingEnded() { return InHand; }

void KeepProgramName(const char* name) {
  BoundedText(ProgramName, sizeof ProgramName).Append(name);
}

void CloseReportAndEnd(System& system, const Failure& failure) {
  InHand.Reported = failure;
  InHand.Form = ReportForm::Located;
  ContinueFailureEnd(system);
}

void ContinueFailureEnd(System& system) {
  InHand.Phase = FailurePhase::Reporting;
  CloseHeldKey();
  const Failure& failure = InHand.Reported;
  const CodeLocation where = InHand.Form == ReportForm::Located
                                 ? system.LocateCode(failure.RaisedAt)
                                 : PlainLocation(failure.RaisedAt);
  char text[MaxFailureReport];
  FormatFailureReport(text, sizeof text, failure.ClassName, where.ModuleName, where.Offset,
                      failure.Message);
  // Moves on only once the text is complete: a fault before this still finds Reporting.
  InHand.Phase = FailurePhase::ShowingReport;
  system.ShowMessage(nullptr, text, FailureCaption, MbOk | MbIconError | MbTaskModal);
  InHand.Phase = FailurePhase::Ended;
  system.EndProcess(FailureExitStatus);
}

}  // namespace velnok
