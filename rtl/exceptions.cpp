#include "rtl/exceptions.h"

#include <utility>

namespace velnok {

Exception::Exception(std::string message, const void* raisedAt)
    : message_(std::move(message)), raisedAt_(raisedAt) {}

EExternal::EExternal(std::uint32_t code, const char* className, std::string message,
                     const void* raisedAt)
    : Exception(std::move(message), raisedAt), code_(code), className_(className) {}

// Not inlined, so that the return address is the code that asked for it.
__attribute__((noinline)) void RaiseRegistryException(const std::string& message) {
  throw ERegistryException(message, __builtin_return_address(0));
}

}  // namespace velnok
