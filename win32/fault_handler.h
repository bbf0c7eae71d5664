// Win32 layer: the one handler for every system fault the program does not
// handle itself (an access violation, a division by zero, a stack overflow
// of any frame size), wherever it arises: the program's own code, the C
// run-time, a system library.
#pragma once

namespace velnok {

// A frame of the system's frame-based exception handling, registered for
// as long as it lives; it must live on the stack, in the frame that runs the
// program, so that only faults that no inner frame handles reach it.
//
// The handler offers the fault to the system's unhandled-exception filter
// with the saved record and context; when the filter leaves it to the
// program, the held registry key is closed, the report of the fault's class
// is shown and the program ends with exit status 1. When the filter answers
// that the search must go on (a debugger wants it), the system has it.
//
// It reports on the faulting thread itself, which may hold the loader lock
// or a heap lock (both taken again recursively, where a thread of its own
// would wait for them for ever); when that thread has too little stack left
// (a stack overflow), on a stack of its own: a fiber on the same thread.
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
