#include "rtl/failure.h"

#include "rtl/bounded_text.h"

namespace velnok {
namespace {

constexpr std::uint32_t AccessViolation = 0xC0000005;

// A code's class and message in one text, the class first: "<class>\0<message>".
// The message of an access violation and of an external exception is the
// start of theirs, which the addresses or the code complete.
struct FaultClass {
  std::uint32_t Code;
  const char* Names;
};

// The system's exception codes (winnt.h) that have a class of their own,
// and what each is reported as.
constexpr FaultClass FaultClasses[] = {
    {AccessViolation, "EAccessViolation\0Access violation at address "},
    {0xC00000FD, "EStackOverflow\0Stack overflow"},
    {0xC0000094, "EDivByZero\0Division by zero"},
    {0xC0000095, "EIntOverflow\0Integer overflow"},
    {0xC000008C, "ERangeError\0Range check error"},
    {0xC000008E, "EZeroDivide\0Floating point division by zero"},
    {0xC0000091, "EOverflow\0Floating point overflow"},
    {0xC0000093, "EUnderflow\0Floating point underflow"},
    {0xC000008D, "EInvalidOp\0Invalid floating point operation"},
    {0xC000008F, "EInvalidOp\0Invalid floating point operation"},
    {0xC0000090, "EInvalidOp\0Invalid floating point operation"},
    {0xC0000092, "EInvalidOp\0Invalid floating point operation"},
    {0xC0000096, "EPrivilege\0Privileged instruction"},
    {0xC000013A, "EControlC\0Control-C hit"},
};

// Any other code, its own code written after the message.
constexpr FaultClass ExternalException{0, "EExternalException\0External exception "};

const FaultClass& ClassOf(std::uint32_t code) {
  for (const FaultClass& fault : FaultClasses) {
    if (fault.Code == code) return fault;
  }
  return ExternalException;
}

// The message of an entry: the text after its class name's NUL.
const char* MessageOf(const FaultClass& fault) {
  return fault.Names + std::string_view(fault.Names).size() + 1;
}

const char* AccessKindName(std::uintptr_t accessKind) {
  switch (accessKind) {
    case 1: return "Write";
    case 8: return "Execution";
    default: return "Read";
  }
}

std::uint32_t Low32(std::uintptr_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

// One failure made for every code, its message completed where its class
// says so.
void DescribeException(Failure& failure, std::uint32_t code, const void* address,
                       std::uintptr_t accessKind, std::uintptr_t accessedAddress) {
  const FaultClass& fault = ClassOf(code);
  BoundedText<> message = StartFailure(failure, fault.Names, address);
  message.append(MessageOf(fault));
  if (code == AccessViolation) {
    message.AppendHex8(Low32(reinterpret_cast<std::uintptr_t>(address)))
        .append(". ")
        .append(AccessKindName(accessKind))
        .append(" of address ")
        .AppendHex8(Low32(accessedAddress));
  } else if (&fault == &ExternalException) {
    message.AppendHex8(code);
  }
}

Failure OutOfMemory(const void* raisedAt) {
  return MakeFailure("EOutOfMemory", "Out of memory", raisedAt);
}

BoundedText<> StartFailure(Failure& failure, const char* className, const void* raisedAt) {
  failure.ClassName = className;
  failure.RaisedAt = raisedAt;
  // The text makes the message empty; what lies past its NUL is never read.
  return BoundedText(failure.Message, sizeof failure.Message);
}

Failure MakeFailure(const char* className, std::string_view message, const void* raisedAt) {
  Failure failure;
  StartFailure(failure, className, raisedAt).append(message);
  return failure;
}

}  // namespace velnok
