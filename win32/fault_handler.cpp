// Win32 layer: the program's outermost handler frame.
#include "win32/fault_handler.h"

#include <windows.h>
#include <intrin.h>

#include <type_traits>

#include "win32/failure_end.h"

namespace velnok {
namespace {

EXCEPTION_DISPOSITION __cdecl HandleException(EXCEPTION_RECORD* record, void*, CONTEXT* context,
                                              void*) {
  constexpr DWORD Unwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;
  if ((record->ExceptionFlags & Unwinding) != 0 || IsDeclinedFailure(*record)) {
    return ExceptionContinueSearch;
  }
  EndWithException(*record, *context);
  // Declined: the system (a debugger) carries on with it.
  return ExceptionContinueSearch;
}

}  // namespace

FaultHandler::FaultHandler()
    : next_(reinterpret_cast<void*>(__readfsdword(0))),
      handler_(reinterpret_cast<void*>(&HandleException)) {
  static_assert(std::is_standard_layout_v<FaultHandler>);
  __writefsdword(0, reinterpret_cast<DWORD>(this));
}

FaultHandler::~FaultHandler() { __writefsdword(0, reinterpret_cast<DWORD>(next_)); }

}  // namespace velnok
