// Win32 layer: the registers of the code that raised a failure of the
// program's own, for the system's filter. Built with a frame pointer, as the
// one function of the programs that keeps one (cmake/windows_build.cmake).
#include <windows.h>

#include "win32/failure_end.h"

namespace velnok {

// On x86 the system's RtlCaptureContext takes its caller's frame pointer
// for the frame to describe: the registers it gives are those of the code
// that called this function, just after the call.
[[gnu::noinline]] void CaptureCallerContext(CONTEXT& context) { RtlCaptureContext(&context); }

}  // namespace velnok
