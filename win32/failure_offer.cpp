// Win32 layer: offering a failure that the program raised to the system's
// unhandled-exception filter, as the system would offer one of its own.
#include <windows.h>

#include "win32/win32_system.h"

namespace velnok {

void Win32System::OfferFailure(std::uint32_t code, const void* address) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = const_cast<void*>(address);
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  if (UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH) {
    // A debugger wants the failure: raise it for real and let the system
    // carry on with it. Nothing in this program handles that code.
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
}

}  // namespace velnok
