#include "rtl/exceptions.h"

#include <utility>

namespace velnok {

Exception::Exception(std::string message, const void* raisedAt, bool offeredToSystem)
    : message_(std::move(message)), raisedAt_(raisedAt), offeredToSystem_(offeredToSystem) {}

EExternal::EExternal(std::uint32_t code, const char* className, std::string message,
                     const void* raisedAt)
    : Exception(std::move(message), raisedAt, true), code_(code), className_(className) {}

// Not inlined, so that the return address is the code that asked for it.
__attribute__((noinline)) void RaiseRegistryException(System& system,
                                                      const std::string& message) {
  const void* raisedAt = __builtin_return_address(0);
  system.OfferFailure(ProgramFailureCode, raisedAt);
  throw ERegistryException(message, raisedAt, true);
}

}  // namespace velnok
