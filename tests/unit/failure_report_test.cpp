#include "rtl/failure_report.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "launcher/launch_sequence.h"
#include "launcher/player_location.h"
#include "rtl/exceptions.h"
#include "rtl/system_faults.h"
#include "tests/unit/fake_system.h"

namespace velnok {
namespace {

using testing::FakeSystem;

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
    EXPECT_EQ(FailureReportText("EOutOfMemory", "Velnokw.exe", 0x4A2F, c.Message),
              "Exception EOutOfMemory in module Velnokw.exe at 00004A2F.\n" + c.SecondLine);
  }
  EXPECT_EQ(FailureReportText("E", "m", 0xDEADBEEF, "x"), "Exception E in module m at DEADBEEF.\nx.");
}

// Runs the program with a fault injected at one system call.
class EscapedFailure : public ::testing::Test {
 protected:
  EscapedFailure() {
    system_.CommandLineText = "Velnok.exe a.mpg";
    system_.Keys[AppPathsKey].Values[""] = {RegSz, std::string("C:\\p.exe\0", 9)};
    system_.Location = {"Velnok.exe", 0x0001ABCD};
  }
  void FailAt(const std::string& operation, const std::function<void()>& raise) {
    system_.BeforeCall = [operation, raise](const std::string& current) {
      if (current == operation) raise();
    };
  }
  std::string ReportText() {
    EXPECT_EQ(RunProgram(system_, VelnokVariant), 1u);
    EXPECT_EQ(system_.Ends, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(system_.Starts.empty());
    EXPECT_EQ(system_.Messages.size(), 1u);
    if (system_.Messages.empty()) return "";
    EXPECT_EQ(system_.Messages[0].Caption, "Application Error");
    EXPECT_EQ(system_.Messages[0].Type, 0x2010u);
    EXPECT_TRUE(system_.Messages[0].OwnerNull);
    return system_.Messages[0].Text;
  }
  FakeSystem system_;
};

// The system's filter sees the failure where it arose, with the key still
// open; the key is closed before the report shows.
TEST_F(EscapedFailure, RegistryExceptionIsOfferedThenUnwoundThenReported) {
  system_.Keys[AppPathsKey].Values[""].Type = RegBinary;
  std::vector<std::string> order;
  system_.BeforeCall = [this, &order](const std::string& operation) {
    const char* keys = system_.OpenKeys.empty() ? " (no key open)" : " (key open)";
    if (operation == "OfferFailure" || operation == "ShowMessage") order.push_back(operation + keys);
  };
  EXPECT_EQ(ReportText(),
            "Exception ERegistryException in module Velnok.exe at 0001ABCD.\n"
            "Invalid data type for ''.");
  EXPECT_EQ(order, (std::vector<std::string>{"OfferFailure (key open)",
                                             "ShowMessage (no key open)"}));
  EXPECT_EQ(system_.OfferedCodes, std::vector<std::uint32_t>{ProgramFailureCode});
  ASSERT_EQ(system_.LocatedAddresses.size(), 1u);
  EXPECT_NE(system_.LocatedAddresses[0], nullptr);
}

TEST_F(EscapedFailure, BadAllocBecomesOutOfMemory) {
  FailAt("StartProcess", [] { throw std::bad_alloc(); });
  EXPECT_EQ(ReportText(), "Exception EOutOfMemory in module Velnok.exe at 0001ABCD.\nOut of memory.");
  EXPECT_EQ(system_.OfferedCodes.size(), 1u);
  ASSERT_EQ(system_.LocatedAddresses.size(), 1u);
  EXPECT_NE(system_.LocatedAddresses[0], nullptr);
}

TEST_F(EscapedFailure, OutOfMemoryDuringARegistryReadClosesTheKeyFirst) {
  FailAt("QueryValue", [this] {
    if (system_.RegistryCalls.back().Operation == "size") throw std::bad_alloc();
  });
  EXPECT_EQ(ReportText(), "Exception EOutOfMemory in module Velnok.exe at 0001ABCD.\nOut of memory.");
  EXPECT_TRUE(system_.OpenKeys.empty());
}

// A system fault was offered to the system's filter when it was raised.
TEST_F(EscapedFailure, SystemFaultIsReportedWithoutASecondOffer) {
  const void* where = reinterpret_cast<const void*>(0x00401234);
  FailAt("StartProcess", [where] { throw SystemFault(0xC0000005, where, 0, 0x10); });
  EXPECT_EQ(ReportText(),
            "Exception EAccessViolation in module Velnok.exe at 0001ABCD.\n"
            "Access violation at address 00401234. Read of address 00000010.");
  EXPECT_TRUE(system_.OfferedCodes.empty());
  EXPECT_EQ(system_.LocatedAddresses, std::vector<const void*>{where});
}

struct FaultCase {
  std::uint32_t Code;
  std::uintptr_t AccessKind;
  const char* ClassName;
  std::string Message;
};

TEST(SystemFaults, ClassAndMessageByCode) {
  const void* at = reinterpret_cast<const void*>(0x0040100A);
  const FaultCase cases[] = {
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
      {0xC000001D, 0, "EExternalException", "External exception C000001D"},
  };
  for (const auto& c : cases) {
    const EExternal fault = SystemFault(c.Code, at, c.AccessKind, 0xBEEF);
    EXPECT_STREQ(fault.ClassName(), c.ClassName);
    EXPECT_EQ(fault.Message(), c.Message);
    EXPECT_EQ(fault.Code(), c.Code);
    EXPECT_EQ(fault.RaisedAt(), at);
  }
}

TEST(SystemFaults, OnlyErrorCodesOfTheSystemCount) {
  EXPECT_TRUE(IsSystemFault(0xC0000005));
  EXPECT_TRUE(IsSystemFault(0xC00000FD));
  EXPECT_FALSE(IsSystemFault(0x80000003));        // breakpoint
  EXPECT_FALSE(IsSystemFault(0x406D1388));        // thread naming
  EXPECT_FALSE(IsSystemFault(ProgramFailureCode));  // our own
  EXPECT_FALSE(IsSystemFault(0xE06D7363));        // another compiler's C++ exception
}

}  // namespace
}  // namespace velnok
