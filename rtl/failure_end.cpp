#include "rtl/failure_end.h"

#include "rtl/failure_report.h"
#include "rtl/held_key.h"

namespace velnok {
namespace {

FailureInHand InHand;
FailureSystem* Failures = nullptr;
char ProgramName[MaxModuleName];

// The table's "Then" by phase, after a fault and after a stack overflow
// (Ending: end at once).
constexpr FailurePhase NextPhase[][2] = {
    {FailurePhase::Recording, FailurePhase::Recording},          // Idle
    {FailurePhase::Recording, FailurePhase::Recording},          // Recording
    {FailurePhase::ClosingKey, FailurePhase::ClosingKey},        // Offering
    {FailurePhase::Recording, FailurePhase::Recording},          // Declined
    {FailurePhase::ClosingKey, FailurePhase::ClosingKey},        // ClosingKey
    {FailurePhase::WritingReport, FailurePhase::WritingReport},  // WritingReport
    {FailurePhase::Ending, FailurePhase::WritingReport},         // ShowingReport
    {FailurePhase::Ending, FailurePhase::Ending},                // Ending
};

}  // namespace

// Where the decision is to end at once, its phase and form say nothing.
FaultDecision DecideAfterFault(FailurePhase phase, ReportForm form, bool stackOverflowed,
                               StacksLeft left, bool travelsUp) {
  FaultDecision next{NextPhase[static_cast<int>(phase)][stackOverflowed], form,
                     stackOverflowed ? static_cast<GoOn>(left) : GoOn::SameStack};
  if (phase == FailurePhase::Idle || phase == FailurePhase::Declined) {
    // A new failure: off to a fiber when there is one, whatever it is.
    next.Form = ReportForm::Located;
    if (left == StacksLeft::Fiber) next.Where = GoOn::Fiber;
  } else if (phase == FailurePhase::Offering) {
    if (travelsUp) next.Phase = FailurePhase::Idle;
  } else if (phase == FailurePhase::WritingReport) {
    if (form == ReportForm::Plain && !stackOverflowed) next.Where = GoOn::EndAtOnce;
    next.Form = ReportForm::Plain;
  }
  if (next.Phase == FailurePhase::Ending) next.Where = GoOn::EndAtOnce;
  if (next.Where == GoOn::HandlerRoom) next.Form = ReportForm::Plain;
  return next;
}

FailureInHand& FailureBeingEnded() { return InHand; }

void PrepareFailureSystem(FailureSystem& system) { Failures = &system; }

char (&ProgramNameRoom())[MaxModuleName] { return ProgramName; }

void OfferFailure(const void* raisedAt) { Failures->OfferFailure(ProgramFailureCode, raisedAt); }

void CloseReportAndEnd(System& system, const Failure& failure) {
  InHand.Reported = failure;
  InHand.Phase = FailurePhase::ClosingKey;
  InHand.Form = ReportForm::Located;
  ContinueFailureEnd(system);
}

void ContinueFailureEnd(System& system) {
  if (InHand.Phase == FailurePhase::ClosingKey) CloseKeyHeldNow(system);
  InHand.Phase = FailurePhase::WritingReport;
  const Failure& failure = InHand.Reported;
  // The plain form of where the failure arose: no lookup, which may be what
  // failed.
  const bool isLocated = InHand.Form == ReportForm::Located;
  const CodeLocation located = isLocated ? Failures->LocateCode(failure.RaisedAt) : CodeLocation{};
  const char* moduleName = isLocated ? located.ModuleName : ProgramName;
  const std::uintptr_t offset =
      isLocated ? located.Offset : reinterpret_cast<std::uintptr_t>(failure.RaisedAt);
  char text[MaxFailureReport];
  FormatFailureReport(text, sizeof text, failure.ClassName, moduleName, offset, failure.Message);
  InHand.Phase = FailurePhase::ShowingReport;
  system.ShowMessage(nullptr, text, FailureCaption, MbOk | MbIconError | MbTaskModal);
  InHand.Phase = FailurePhase::Ending;
  system.EndProcess(FailureExitStatus);
}

}  // namespace velnok
