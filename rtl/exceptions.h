// The exception classes of the run-time layer. A failure that escapes the
// launch sequence is reported by its class name and message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "rtl/system.h"

namespace velnok {

// The code under which a failure that the program raised itself (rather
// than the system) is offered to the system's unhandled-exception filter.
inline constexpr std::uint32_t ProgramFailureCode = 0xE0564C4E;

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, const void* raisedAt = nullptr,
                     bool offeredToSystem = false);

  const std::string& Message() const { return message_; }
  // The code that raised it; null when that is not known.
  const void* RaisedAt() const { return raisedAt_; }
  // Whether the system's filter saw it where it was raised, before any
  // clean-up ran; otherwise the report offers it.
  bool OfferedToSystem() const { return offeredToSystem_; }
  virtual const char* ClassName() const { return "Exception"; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  const void* raisedAt_;
  bool offeredToSystem_;
};

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ERegistryException"; }
};

class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const void* raisedAt = nullptr) : Exception("Out of memory", raisedAt) {}
  const char* ClassName() const override { return "EOutOfMemory"; }
};

// A fault that the system raised (an access violation, a stack overflow,
// ...), turned into an exception. Its class name and message depend on the
// system's exception code. The system's filter has seen it by then.
class EExternal : public Exception {
 public:
  EExternal(std::uint32_t code, const char* className, std::string message,
            const void* raisedAt);
  std::uint32_t Code() const { return code_; }
  const char* ClassName() const override { return className_; }

 private:
  std::uint32_t code_;
  const char* className_;
};

// Raises ERegistryException, recording the caller as the raising code, after
// offering the failure to the system while everything is still in place.
[[noreturn]] void RaiseRegistryException(System& system, const std::string& message);

}  // namespace velnok
