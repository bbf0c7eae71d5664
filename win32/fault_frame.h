// An exception frame that turns a system fault (an access violation, a
// stack overflow, ...) raised below it into the run-time layer's EExternal,
// so that the program unwinds and reports it like any other failure.
#pragma once

#include "rtl/system.h"

namespace velnok {

// Registered for as long as it lives; it must live on the stack.
class FaultFrame {
 public:
  explicit FaultFrame(System& system);
  ~FaultFrame();
  FaultFrame(const FaultFrame&) = delete;
  FaultFrame& operator=(const FaultFrame&) = delete;

  System& Owner() const { return *system_; }

 private:
  // The system's frame record comes first: the two fields it walks. The
  // handler finds the object from the record's address, so the class stays
  // standard-layout (no reference member).
  void* next_;
  void* handler_;
  System* system_;
};

}  // namespace velnok
