// Win32 layer: a frame of the system's frame-based exception handling that
// hands every exception reaching it, whatever its code and wherever it
// arises (the program's own code, the C run-time, a system library, a stack
// overflow of any frame size), to the function it is given. Unwinding
// passes through it, and so does an exception that the function returns
// from: the system carries on with that one. Includes no system header.
#pragma once

struct _EXCEPTION_RECORD;
struct _CONTEXT;

namespace velnok {

// Given each exception that reaches the frame; returns when the frame is to
// leave it to the frames outside.
using ExceptionReceiver = void (*)(const _EXCEPTION_RECORD& record, const _CONTEXT& context);

// Registered for as long as it lives; it must live on the stack, in the
// frame whose callees it covers, so that only exceptions that no inner
// frame handles reach it.
class FaultHandler {
 public:
  explicit FaultHandler(ExceptionReceiver receiver);
  ~FaultHandler();
  FaultHandler(const FaultHandler&) = delete;
  FaultHandler& operator=(const FaultHandler&) = delete;

  ExceptionReceiver Receiver() const { return receiver_; }

 private:
  // The system's frame record (EXCEPTION_REGISTRATION_RECORD): the two
  // fields it walks, then ours. The system hands the handler the record's
  // address, which is this object's.
  void* next_;
  void* handler_;
  ExceptionReceiver receiver_;
};

}  // namespace velnok
