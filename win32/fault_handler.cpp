// Win32 layer: the handler frame.
#include "win32/fault_handler.h"

#include <windows.h>
#include <intrin.h>

#include <cstddef>
#include <type_traits>

namespace velnok {
namespace {

EXCEPTION_DISPOSITION __cdecl HandleException(EXCEPTION_RECORD* record, void* frame,
                                              CONTEXT* context, void*) {
  constexpr DWORD Unwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;
  if ((record->ExceptionFlags & Unwinding) == 0) {
    static_cast<const FaultHandler*>(frame)->Receiver()(*record, *context);
  }
  return ExceptionContinueSearch;
}

}  // namespace

FaultHandler::FaultHandler(ExceptionReceiver receiver)
    : next_(reinterpret_cast<void*>(__readfsdword(0))),
      handler_(reinterpret_cast<void*>(&HandleException)),
      receiver_(receiver) {
  static_assert(std::is_standard_layout_v<FaultHandler>);
  static_assert(offsetof(FaultHandler, receiver_) == 2 * sizeof(void*));
  __writefsdword(0, reinterpret_cast<DWORD>(this));
}

FaultHandler::~FaultHandler() { __writefsdword(0, reinterpret_cast<DWORD>(next_)); }

}  // namespace velnok
