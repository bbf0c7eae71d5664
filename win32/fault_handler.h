// Win32 layer: the handler frame through which every exception that the
// program does not handle itself, whatever its code and wherever it arises
// (the program's own code, the C run-time, a system library, a stack
// overflow of any frame size), reaches the failure's end
// (win32/failure_end.h). Unwinding passes through it.
#pragma once

namespace velnok {

// A frame of the system's frame-based exception handling, registered for
// as long as it lives; it must live on the stack, in the frame that runs the
// program, so that only exceptions that no inner frame handles reach it.
// The end's reporting fiber registers one of its own, so that a fault while
// a failure is being ended is caught there too.
class FaultHandler {
 public:
  FaultHandler();
  ~FaultHandler();
  FaultHandler(const FaultHandler&) = delete;
  FaultHandler& operator=(const FaultHandler&) = delete;

 private:
  // The system's frame record: the two fields it walks.
  void* next_;
  void* handler_;
};

}  // namespace velnok
