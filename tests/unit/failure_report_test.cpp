#include "rtl/failure_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launch_sequence.h"
#include "rtl/failure_end.h"
#include "launcher/player_location.h"
#include "rtl/held_key.h"
#include "rtl/registry.h"
#include "tests/support/fake_system.h"

namespace velnok {
namespace {

using testing::FakeSystem;

std::string Report(const char* className, const char* module, std::uintptr_t offset,
                   const char* message) {
  char text[MaxFailureReport];
  const std::size_t length =
      FormatFailureReport(text, sizeof text, className, module, offset, message);
  EXPECT_EQ(length, std::strlen(text));
  return text;
}

struct EndMarkCase {
  std::string Message;
  std::string SecondLine;
};

TEST(FailureReportText, FieldsAndEndMark) {
  const EndMarkCase cases[] = {
      {"Out of memory", "Out of memory."},
      {"Ends in a stop.", "Ends in a stop."},
      {"", ""},
      {"Invalid data type for ''", "Invalid data type for ''."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Report("EOutOfMemory", "Velnokw.exe", 0x4A2F, c.Message.c_str()),
              "Exception EOutOfMemory in module Velnokw.exe at 00004A2F.\n" + c.SecondLine);
  }
  EXPECT_EQ(Report("E", "m", 0xDEADBEEF, "x"), "Exception E in module m at DEADBEEF.\nx.");
}

// A report that does not fit is cut short, never written past the buffer:
// a buffer of one byte gets the NUL alone, one of none is not written.
TEST(FailureReportText, CutShortToFitTheBuffer) {
  const struct {
    std::size_t Size;
    std::string Written;  // up to the first byte left as it was
  } cases[] = {{20, std::string("Exception EAccessVi") + '\0'}, {1, std::string(1, '\0')}, {0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    char text[24];
    std::memset(text, '#', sizeof text);
    const std::size_t length =
        FormatFailureReport(text, c.Size, "EAccessViolation", "Velnok.exe", 0x10, "message");
    EXPECT_EQ(length, c.Written.empty() ? 0 : c.Written.size() - 1);
    EXPECT_EQ(std::string(text, c.Written.size()), c.Written);
    EXPECT_EQ(text[c.Written.size()], '#');
  }
}

TEST(FailureReportText, LongestModuleNameAndMessageFit) {
  const std::string module(MaxModuleName - 1, 'm');
  const std::string message(MaxFailureMessage, 'x');
  EXPECT_EQ(Report("EExternalException", module.c_str(), 1, message.c_str()),
            "Exception EExternalException in module " + module + " at 00000001.\n" + message +
                ".");
}

TEST(FailureValue, MessageCutShortAtItsLimit) {
  const std::string longMessage(MaxFailureMessage + 40, 'y');
  const Failure failure = MakeFailure("ERegistryException", longMessage, nullptr);
  EXPECT_EQ(std::string(failure.Message), std::string(MaxFailureMessage, 'y'));
  EXPECT_STREQ(MakeFailure("E", "short", nullptr).Message, "short");
}

// Runs the program with a failure injected at one system call.
class EscapedFailure : public ::testing::Test {
 protected:
  EscapedFailure() {
    system_.CommandLineText = "Velnok.exe a.mpg";
    system_.Keys[AppPathsKey].Values[""] = {RegSz, std::string("C:\\p.exe\0", 9)};
  }
  // The failure report that the run showed, after checking how it ended.
  std::string ReportText() {
    EXPECT_EQ(system_.Ends, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(system_.Starts.empty());
    EXPECT_EQ(system_.Messages.size(), 1u);
    if (system_.Messages.empty()) return "";
    EXPECT_EQ(system_.Messages[0].Caption, "Application Error");
    EXPECT_EQ(system_.Messages[0].Type, 0x2010u);
    EXPECT_TRUE(system_.Messages[0].OwnerNull);
    return system_.Messages[0].Text;
  }
  // The offset within the test program at which the report names the code
  // that raised the failure, as the fake's module table gives it.
  std::string OffsetOfRaisingCode() {
    EXPECT_EQ(system_.LocatedAddresses.size(), 1u);
    if (system_.LocatedAddresses.empty()) return "";
    return system_.OffsetInTestProgram(system_.LocatedAddresses[0]);
  }
  // Runs the program to a failure that ends it where it arises, at the
  // first `operation` after a registry call `registryCall`. Every step
  // after any recording set up before.
  void EndWithFailureAt(const std::string& operation, const std::string& registryCall,
                        const Failure& failure) {
    testing::EndWithFailureAt(system_, operation, registryCall, failure);
    const testing::LeaksIgnored leaksIgnored;
    EXPECT_THROW(RunProgram(system_, VelnokVariant, state_), testing::ProcessEnded);
  }
  // What the system saw of the failure path, in order, with whether a key
  // was open at each step.
  void RecordOrder() {
    system_.BeforeCall = [this](const std::string& operation) {
      const char* keys = system_.OpenKeys.empty() ? " (no key open)" : " (key open)";
      if (operation == "OfferFailure" || operation == "CloseKey" || operation == "ShowMessage") {
        order_.push_back(operation + keys);
      }
    };
  }
  FakeSystem system_;
  ProgramState state_;
  std::vector<std::string> order_;
};

// The system's filter sees the failure where it arose, with the key still
// open; the key is closed before the report shows.
TEST_F(EscapedFailure, RegistryFailureIsOfferedThenTheKeyClosedThenReported) {
  system_.Keys[AppPathsKey].Values[""].Type = RegBinary;
  RecordOrder();
  EXPECT_EQ(RunProgram(system_, VelnokVariant, state_), 1u);
  EXPECT_EQ(ReportText(), "Exception ERegistryException in module Velnok.exe at " +
                              OffsetOfRaisingCode() + ".\nInvalid data type for ''.");
  EXPECT_EQ(order_, (std::vector<std::string>{"OfferFailure (key open)", "CloseKey (key open)",
                                              "ShowMessage (no key open)"}));
  EXPECT_EQ(system_.OfferedCodes, std::vector<std::uint32_t>{ProgramFailureCode});
  EXPECT_EQ(KeyHeldNow(), 0u);
}

// The report names the code that raised the failure: the registry read,
// where the filter was offered it too.
TEST_F(EscapedFailure, RegistryFailureNamesTheCodeThatRaisedIt) {
  system_.Keys[AppPathsKey].Values[""].Type = RegDword;
  EXPECT_EQ(RunProgram(system_, VelnokVariant, state_), 1u);
  ASSERT_EQ(system_.LocatedAddresses.size(), 1u);
  EXPECT_EQ(system_.OfferedAddresses, system_.LocatedAddresses);
  const auto raisedAt = reinterpret_cast<std::uintptr_t>(system_.LocatedAddresses[0]);
  EXPECT_LT(raisedAt - system_.Modules[0].Base, system_.Modules[0].Size);
}

// Stands for the code that asked for memory.
void AskForMemory() {}

TEST_F(EscapedFailure, OutOfMemoryDuringARegistryReadClosesTheKeyFirst) {
  const auto* askingCode = reinterpret_cast<const void*>(&AskForMemory);
  RecordOrder();
  EndWithFailureAt("QueryValue", "size", OutOfMemory(askingCode));
  EXPECT_EQ(order_, (std::vector<std::string>{"CloseKey (key open)", "ShowMessage (no key open)"}));
  EXPECT_EQ(ReportText(), "Exception EOutOfMemory in module Velnok.exe at " +
                              OffsetOfRaisingCode() + ".\nOut of memory.");
  EXPECT_EQ(system_.LocatedAddresses, std::vector<const void*>{askingCode});
  EXPECT_TRUE(system_.OpenKeys.empty());
  EXPECT_EQ(system_.RegistryTrace().back(), "close");
  EXPECT_EQ(KeyHeldNow(), 0u);
}

// A system fault was offered to the system's filter by the Win32 layer
// before it ends the program; the report names the faulting address.
TEST_F(EscapedFailure, SystemFaultIsReportedWithoutASecondOffer) {
  const void* where = reinterpret_cast<const void*>(0x7B012345);
  EndWithFailureAt("StartProcess", "", ExceptionFailure(0xC0000005, where, 0, 0x10));
  EXPECT_EQ(ReportText(),
            "Exception EAccessViolation in module kernel32.dll at 00012345.\n"
            "Access violation at address 7B012345. Read of address 00000010.");
  EXPECT_TRUE(system_.OfferedCodes.empty());
  EXPECT_EQ(system_.LocatedAddresses, std::vector<const void*>{where});
}

// A call through a null pointer faults at address 0, which lies in no
// module: the report gives the address itself, never a wrapped offset.
TEST_F(EscapedFailure, FaultOutsideEveryModuleGivesTheAbsoluteAddress) {
  EndWithFailureAt("StartProcess", "", ExceptionFailure(0xC0000005, nullptr, 8, 0));
  EXPECT_EQ(ReportText(),
            "Exception EAccessViolation in module Velnok.exe at 00000000.\n"
            "Access violation at address 00000000. Execution of address 00000000.");
}

// The fatal path closes the key that a read holds open, whichever read.
TEST_F(EscapedFailure, FaultWhileTheSecondKeyIsOpenClosesIt) {
  system_.Keys.clear();
  system_.Keys[PlayerSettingsKey].Values[PlayerPathValue] = {RegSz, "C:\\p.exe"};
  RecordOrder();
  const void* where = reinterpret_cast<const void*>(0x10);
  EndWithFailureAt("QueryValue", "size", ExceptionFailure(0xC00000FD, where, 0, 0));
  EXPECT_EQ(ReportText(),
            "Exception EStackOverflow in module Velnok.exe at 00000010.\nStack overflow.");
  EXPECT_EQ(order_, (std::vector<std::string>{"CloseKey (key open)", "ShowMessage (no key open)"}));
  EXPECT_EQ(KeyHeldNow(), 0u);
}

TEST(FatalFailure, WithNoKeyHeldClosesNothing) {
  FakeSystem system;
  CloseReportAndEnd(system, OutOfMemory(nullptr));
  EXPECT_TRUE(system.RegistryCalls.empty());
  ASSERT_EQ(system.Messages.size(), 1u);
  EXPECT_EQ(system.Messages[0].Text,
            "Exception EOutOfMemory in module Velnok.exe at 00000000.\nOut of memory.");
  EXPECT_EQ(system.Ends, std::vector<std::uint32_t>{1});
}

const char* PhaseName(FailurePhase phase) {
  switch (phase) {
    case FailurePhase::ClosingKey: return "closing";
    case FailurePhase::WritingReport: return "writing";
    case FailurePhase::ShowingReport: return "showing";
    case FailurePhase::Ending: return "ending";
    default: return "other";
  }
}

struct EndFormCase {
  const char* Name;
  ReportForm Form;
  // The report's first line and the steps the system saw, each with the
  // phase that the record of the failure gave then.
  std::string FirstLine;
  std::vector<std::string> Steps;
};

void PrintTo(const EndFormCase& c, std::ostream* os) { *os << c.Name; }

// The programs' own end, step by step: the key closed, the module looked up
// (in the located form only), the box, the end of the process; the record
// of the failure follows each step, so that a fault during one is answered
// by what is left.
class FailureEnd : public ::testing::TestWithParam<EndFormCase> {};

TEST_P(FailureEnd, StepsInOrderWithTheirPhase) {
  const EndFormCase& c = GetParam();
  FakeSystem system;
  system.Keys[AppPathsKey];
  TRegistry registry(system, KeyRead);
  registry.SetRootKey(HkeyLocalMachine);
  ASSERT_TRUE(registry.OpenKey(AppPathsKey));
  std::vector<std::string> steps;
  system.BeforeCall = [&](const std::string& operation) {
    steps.push_back(operation + " " + PhaseName(FailureBeingEnded().Phase));
  };
  std::strcpy(ProgramNameRoom(), "Velnok.exe");
  FailureInHand& inHand = FailureBeingEnded();
  inHand.Reported = ExceptionFailure(0xC00000FD, reinterpret_cast<const void*>(0x7B012345), 0, 0);
  inHand.Phase = FailurePhase::ClosingKey;
  inHand.Form = c.Form;
  ContinueFailureEnd(system);
  EXPECT_EQ(steps, c.Steps);
  ASSERT_EQ(system.Messages.size(), 1u);
  EXPECT_EQ(system.Messages[0].Text, c.FirstLine + "\nStack overflow.");
  EXPECT_EQ(system.Messages[0].Caption, "Application Error");
  EXPECT_EQ(system.Messages[0].Type, 0x2010u);
  EXPECT_EQ(system.Ends, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(system.OpenKeys.empty());
  EXPECT_EQ(KeyHeldNow(), 0u);
}

const EndFormCase EndFormCases[] = {
    {"Located", ReportForm::Located,
     "Exception EStackOverflow in module kernel32.dll at 00012345.",
     {"CloseKey closing", "LocateCode writing", "ShowMessage showing", "EndProcess ending"}},
    // What the end does again after a fault in the lookup or the text.
    {"PlainLooksNothingUp", ReportForm::Plain,
     "Exception EStackOverflow in module Velnok.exe at 7B012345.",
     {"CloseKey closing", "ShowMessage showing", "EndProcess ending"}},
};

INSTANTIATE_TEST_SUITE_P(Forms, FailureEnd, ::testing::ValuesIn(EndFormCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A new failure starts in the located form, whatever the last one had come to.
TEST(FatalFailure, ANewFailureIsLocatedAgain) {
  FailureBeingEnded().Form = ReportForm::Plain;
  FakeSystem system;
  CloseReportAndEnd(system, OutOfMemory(reinterpret_cast<const void*>(0x7B000010)));
  EXPECT_EQ(system.LocatedAddresses.size(), 1u);
  ASSERT_EQ(system.Messages.size(), 1u);
  EXPECT_EQ(system.Messages[0].Text,
            "Exception EOutOfMemory in module kernel32.dll at 00000010.\nOut of memory.");
}

// The table of rtl/failure_end.h, row by row: what the end does after a
// fault in each phase.
struct DecisionRow {
  const char* Name;
  FailurePhase Phase;
  ReportForm Form;
  bool StackOverflowed;
  StacksLeft Left;
  bool TravelsUp;
  FaultDecision Next;
};

void PrintTo(const DecisionRow& row, std::ostream* os) { *os << row.Name; }

constexpr auto Located = ReportForm::Located;
constexpr auto Plain = ReportForm::Plain;
constexpr FaultDecision EndsAtOnce{FailurePhase::Ending, Plain, GoOn::EndAtOnce};

const DecisionRow DecisionRows[] = {
    // Idle, Declined: a new failure.
    {"NewFailureOnAFiber", FailurePhase::Idle, Plain, false, StacksLeft::Fiber, false,
     {FailurePhase::Recording, Located, GoOn::Fiber}},
    {"NewOverflowOnAFiber", FailurePhase::Idle, Located, true, StacksLeft::Fiber, false,
     {FailurePhase::Recording, Located, GoOn::Fiber}},
    {"NewFailureWithNoFiberRightHere", FailurePhase::Idle, Located, false,
     StacksLeft::BelowOutermostFrame, false, {FailurePhase::Recording, Located, GoOn::SameStack}},
    {"NewOverflowWithNoFiberBelowTheOutermostFrame", FailurePhase::Idle, Located, true,
     StacksLeft::BelowOutermostFrame, false,
     {FailurePhase::Recording, Located, GoOn::BelowOutermostFrame}},
    {"FailureAfterADeclinedOneIsNew", FailurePhase::Declined, Plain, false, StacksLeft::Fiber,
     false, {FailurePhase::Recording, Located, GoOn::Fiber}},
    // Recording: the stack ran out before the failure was taken in.
    {"RecordingOverflowedGoesOnOnAFiber", FailurePhase::Recording, Located, true,
     StacksLeft::Fiber, false, {FailurePhase::Recording, Located, GoOn::Fiber}},
    // Offering: the filter failed, and is given up.
    {"FilterFaultedTheReportGoesOn", FailurePhase::Offering, Located, false, StacksLeft::Fiber,
     false, {FailurePhase::ClosingKey, Located, GoOn::SameStack}},
    {"FilterFaultedTheFailureTravelsUp", FailurePhase::Offering, Located, false,
     StacksLeft::Fiber, true, {FailurePhase::Idle, Located, GoOn::SameStack}},
    {"FilterOverflowedOnTheSpareFiber", FailurePhase::Offering, Located, true, StacksLeft::Fiber,
     false, {FailurePhase::ClosingKey, Located, GoOn::Fiber}},
    {"FilterOverflowedNoFiberLeft", FailurePhase::Offering, Located, true,
     StacksLeft::BelowOutermostFrame, false,
     {FailurePhase::ClosingKey, Located, GoOn::BelowOutermostFrame}},
    // ClosingKey: the close is tried once more.
    {"CloseFaultedTriedOnceMore", FailurePhase::ClosingKey, Located, false, StacksLeft::Fiber,
     false, {FailurePhase::ClosingKey, Located, GoOn::SameStack}},
    {"CloseOverflowedInTheHandlersRoomPlain", FailurePhase::ClosingKey, Located, true,
     StacksLeft::HandlerRoom, false, {FailurePhase::ClosingKey, Plain, GoOn::HandlerRoom}},
    // WritingReport: the lookup failed, or only stack is lacking.
    {"LookupFaultedThePlainForm", FailurePhase::WritingReport, Located, false,
     StacksLeft::Fiber, false, {FailurePhase::WritingReport, Plain, GoOn::SameStack}},
    {"PlainFormFaultedEndsAtOnce", FailurePhase::WritingReport, Plain, false, StacksLeft::Fiber,
     false, EndsAtOnce},
    {"LookupOverflowedNoFiberLeft", FailurePhase::WritingReport, Located, true,
     StacksLeft::BelowOutermostFrame, false,
     {FailurePhase::WritingReport, Plain, GoOn::BelowOutermostFrame}},
    {"PlainFormOverflowedInTheHandlersRoom", FailurePhase::WritingReport, Plain, true,
     StacksLeft::HandlerRoom, false, {FailurePhase::WritingReport, Plain, GoOn::HandlerRoom}},
    {"OverflowWithNoStackLeftEndsAtOnce", FailurePhase::WritingReport, Located, true,
     StacksLeft::None, false, EndsAtOnce},
    // ShowingReport: a box that overflowed is written and shown again.
    {"BoxFaultedEndsAtOnce", FailurePhase::ShowingReport, Located, false, StacksLeft::Fiber,
     false, EndsAtOnce},
    {"BoxOverflowedShownAgainOnAFiber", FailurePhase::ShowingReport, Located, true,
     StacksLeft::Fiber, false, {FailurePhase::WritingReport, Located, GoOn::Fiber}},
    {"BoxOverflowedShownAgainBelowTheOutermostFrame", FailurePhase::ShowingReport, Plain, true,
     StacksLeft::BelowOutermostFrame, false,
     {FailurePhase::WritingReport, Plain, GoOn::BelowOutermostFrame}},
    // Ending: never elsewhere.
    {"EndFaultedEndsAtOnce", FailurePhase::Ending, Located, false, StacksLeft::Fiber, false,
     EndsAtOnce},
    {"EndOverflowedEndsAtOnce", FailurePhase::Ending, Located, true, StacksLeft::Fiber, false,
     EndsAtOnce},
};

class FaultDuringTheEnd : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(FaultDuringTheEnd, GoesOnAsTheTableSays) {
  const DecisionRow& row = GetParam();
  const FaultDecision next =
      DecideAfterFault(row.Phase, row.Form, row.StackOverflowed, row.Left, row.TravelsUp);
  EXPECT_EQ(next.Where, row.Next.Where);
  if (row.Next.Where == GoOn::EndAtOnce) return;
  EXPECT_EQ(next.Phase, row.Next.Phase);
  EXPECT_EQ(next.Form, row.Next.Form);
}

INSTANTIATE_TEST_SUITE_P(Table, FaultDuringTheEnd, ::testing::ValuesIn(DecisionRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The held key is forgotten only once its close returns: a close that
// faults (here: throws before it closes) leaves it held, the end tries it
// once more, and after a second fault it is left.
struct CloseFaultRow {
  const char* Name;
  int FaultingCloses;
  std::vector<std::string> Trace;
  bool HeldAtTheEnd;
};

void PrintTo(const CloseFaultRow& row, std::ostream* os) { *os << row.Name; }

const CloseFaultRow CloseFaultRows[] = {
    {"ClosedAtOnce", 0, {"close"}, false},
    {"ClosedOnTheSecondTry", 1, {"close fails", "close"}, false},
    {"LeftAfterTwoFaults", 2, {"close fails", "close fails"}, true},
};

class HeldKeyClose : public ::testing::TestWithParam<CloseFaultRow> {};

TEST_P(HeldKeyClose, TriedOnceMoreAfterAFault) {
  const CloseFaultRow& row = GetParam();
  FakeSystem system;
  system.Keys[AppPathsKey];
  // Outlives the test: a key left held stays known to the end.
  static HeldKey key;
  RegistryKey opened = 0;
  ASSERT_EQ(system.OpenKey(HkeyLocalMachine, AppPathsKey, 0, KeyRead, &opened), ErrorSuccess);
  key.Hold(opened);
  system.FaultingCloses = row.FaultingCloses;
  for (int tries = 0; tries < 3; ++tries) {
    try {
      CloseKeyHeldNow(system);
    } catch (const testing::KeyCloseFaulted&) {
      EXPECT_EQ(KeyHeldNow(), opened);
    }
  }
  std::vector<std::string> trace = system.RegistryTrace();
  trace.erase(trace.begin());
  EXPECT_EQ(trace, row.Trace);
  EXPECT_EQ(KeyHeldNow() != 0, row.HeldAtTheEnd);
  // Nothing holds a key for the tests after this one.
  key.Hold(0);
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldKeyClose, ::testing::ValuesIn(CloseFaultRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A close that faults during the end: the end's decision (ClosingKey again)
// gives the key a second close, and the report follows it.
TEST(FatalFailure, ACloseThatFaultedIsTriedOnceMoreByTheEnd) {
  FakeSystem system;
  system.Keys[AppPathsKey];
  TRegistry registry(system, KeyRead);
  registry.SetRootKey(HkeyLocalMachine);
  ASSERT_TRUE(registry.OpenKey(AppPathsKey));
  system.FaultingCloses = 1;
  EXPECT_THROW(CloseReportAndEnd(system, OutOfMemory(nullptr)), testing::KeyCloseFaulted);
  EXPECT_NE(KeyHeldNow(), 0u);
  const FaultDecision next = DecideAfterFault(FailureBeingEnded().Phase, FailureBeingEnded().Form,
                                              false, StacksLeft::Fiber, false);
  ASSERT_EQ(next.Phase, FailurePhase::ClosingKey);
  FailureBeingEnded().Phase = next.Phase;
  ContinueFailureEnd(system);
  EXPECT_EQ(KeyHeldNow(), 0u);
  EXPECT_TRUE(system.OpenKeys.empty());
  ASSERT_EQ(system.Messages.size(), 1u);
  EXPECT_EQ(system.Ends, std::vector<std::uint32_t>{1});
}

// A key that the fatal path closed is not closed again by its owner.
TEST(HeldKeyRecord, ClosedOnceWhoeverClosesIt) {
  FakeSystem system;
  system.Keys[AppPathsKey];
  {
    TRegistry registry(system, KeyRead);
    registry.SetRootKey(HkeyLocalMachine);
    ASSERT_TRUE(registry.OpenKey(AppPathsKey));
    EXPECT_NE(KeyHeldNow(), 0u);
    CloseKeyHeldNow(system);
    EXPECT_EQ(KeyHeldNow(), 0u);
  }
  EXPECT_EQ(system.RegistryTrace(), (std::vector<std::string>{"open " + std::string(AppPathsKey),
                                                               "close"}));
}

struct FaultCase {
  std::uint32_t Code;
  std::uintptr_t AccessKind;
  const char* ClassName;
  std::string Message;
};

TEST(ExceptionFailures, ClassAndMessageByCode) {
  const void* at = reinterpret_cast<const void*>(0x0040100A);
  const FaultCase cases[] = {
      {0xC0000005, 0, "EAccessViolation",
       "Access violation at address 0040100A. Read of address 0000BEEF"},
      {0xC0000005, 1, "EAccessViolation",
       "Access violation at address 0040100A. Write of address 0000BEEF"},
      {0xC0000005, 8, "EAccessViolation",
       "Access violation at address 0040100A. Execution of address 0000BEEF"},
      {0xC00000FD, 0, "EStackOverflow", "Stack overflow"},
      {0xC0000094, 0, "EDivByZero", "Division by zero"},
      {0xC0000095, 0, "EIntOverflow", "Integer overflow"},
      {0xC000008E, 0, "EZeroDivide", "Floating point division by zero"},
      {0xC0000090, 0, "EInvalidOp", "Invalid floating point operation"},
      {0xC0000096, 0, "EPrivilege", "Privileged instruction"},
      // Any other code, whatever its kind, is reported as it is.
      {0xC000001D, 0, "EExternalException", "External exception C000001D"},
      {0x80000003, 0, "EExternalException", "External exception 80000003"},  // breakpoint
      {0x80000001, 0, "EExternalException", "External exception 80000001"},  // guard page
      {0xE06D7363, 0, "EExternalException", "External exception E06D7363"},  // a C++ throw
      {0xE0001234, 1, "EExternalException", "External exception E0001234"},
      {0x406D1388, 0, "EExternalException", "External exception 406D1388"},
  };
  for (const auto& c : cases) {
    const Failure fault = ExceptionFailure(c.Code, at, c.AccessKind, 0xBEEF);
    EXPECT_STREQ(fault.ClassName, c.ClassName);
    EXPECT_EQ(std::string(fault.Message), c.Message);
    EXPECT_EQ(fault.RaisedAt, at);
  }
}

TEST(ExceptionFailures, OutOfMemoryAtTheCodeThatAskedForIt) {
  static int askingCode;
  const Failure failure = OutOfMemory(&askingCode);
  EXPECT_STREQ(failure.ClassName, "EOutOfMemory");
  EXPECT_STREQ(failure.Message, "Out of memory");
  EXPECT_EQ(failure.RaisedAt, &askingCode);
}

}  // namespace
}  // namespace velnok
