/*
 * Turns an exception code and its address into a failure with a class name and message.
 * SystemFault tries the access violation first, as its message is built from the addresses, then
 * the table, and falls back to a message that gives the code itself.
 */
#include "rtl/system_faults.h"

#include "rtl/text.h"

namespace velnok {
namespace {

constexpr std::uint32_t AccessViolation = 0xC0000005;

struct FaultClass {
  std::uint32_t Code;
  const char* ClassName;
  const char* Message;
};

// The system's exception codes (winnt.h) and what each is reported as.
constexpr FaultClass FaultClasses[] = {
    {0xC00000FD, "EStackOverflow", "Stack overflow"},
    {0xC0000094, "EDivByZero", "Division by zero"},
    {0xC0000095, "EIntOverflow", "Integer overflow"},
    {0xC000008C, "ERangeError", "Range check error"},
    {0xC000008E, "EZeroDivide", "Floating point division by zero"},
    {0xC0000091, "EOverflow", "Floating point overflow"},
    {0xC0000093, "EUnderflow", "Floating point underflow"},
    {0xC000008D, "EInvalidOp", "Invalid floating point operation"},
    {0xC000008F, "EInvalidOp", "Invalid floating point operation"},
    {0xC0000090, "EInvalidOp", "Invalid floating point operation"},
    {0xC0000092, "EInvalidOp", "Invalid floating point operation"},
    {0xC0000096, "EPrivilege", "Privileged instruction"},
    {0xC000013A, "EControlC", "Control-C hit"},
};

// A kind other than 1 or 8 is named as a read, 0 included.
const char* AccessKindName(std::uintptr_t accessKind) {
  switch (accessKind) {
    case 1: return "Write";
    case 8: return "Execution";
    default: return "Read";
  }
}

std::string AddressDigits(const void* address) {
  return HexDigits8(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
}

}  // namespace

// Looks at the top four bits alone: 0xC0000005 gives 0xC and passes, while 0x80000003 gives 8 and
// 0xE0001234 gives 0xE, so both fail.
bool IsSystemFault(std::uint32_t code) { return (code >> 28) == 0xC; }

EExternal SystemFault(std::uint32_t code, const void* address, std::uintptr_t accessKind,
                      std::uintptr_t accessedAddress) {
  if (code == AccessViolation) {
    // Fields go in the pattern's order: a write to address 0 by code at 0x401000 reads "Access
    // violation at address 00401000. Write of address 00000000".
    return EExternal(code, "EAccessViolation",
                     FormatFields("Access violation at address %p. %s of address %p",
                                  {AddressDigits(address), AccessKindName(accessKind),
                                   HexDigits8(static_cast<std::uint32_t>(accessedAddress))}),
                     address);
  }
  for (const FaultClass& fault : FaultClasses) {
    if (fault.Code == code) return EExternal(code, fault.ClassName, fault.Message, address);
  }
  // A code with no row, such as 0xC000001D, reads "External exception C000001D".
  return EExternal(code, "EExternalException",
                   FormatFields("External exception %x", {HexDigits8(code)}), address);
}

}  // namespace velnok
