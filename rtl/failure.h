// A failure that the program does not foresee, as a value: what the failure
// report shows of it and where it arose. Failures travel up as the error of
// an Expected<T>; making one never asks for memory, because memory may be
// what ran out, or a fault may have struck inside the heap. The failures of
// every kind are made here: the program's own, exhausted memory, and each
// exception that reaches the program's outermost handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "rtl/bounded_text.h"

namespace velnok {

inline constexpr std::size_t MaxFailureMessage = 255;

struct Failure {
  // Static text, as the report shows it: "ERegistryException", ...
  const char* ClassName;
  // NUL-terminated; cut short when the message is longer.
  char Message[MaxFailureMessage + 1];
  // The code that raised it.
  const void* RaisedAt;
};

// The one builder of every failure: `failure` made afresh, of `className`
// and raised at `raisedAt`, its message empty; the text returned writes the
// message. Out of line, so that the failure paths share it.
[[gnu::noinline]] BoundedText<> StartFailure(Failure& failure, const char* className,
                                           const void* raisedAt);

Failure MakeFailure(const char* className, std::string_view message, const void* raisedAt);

// An exception that nothing else handled, whatever its code: a code with a
// class of its own gets that class and its message; any other is an
// EExternalException, "External exception <code>". `accessKind` and
// `accessedAddress` are the exception record's first two parameters; only
// an access violation uses them (kind 0 read, 1 write, 8 execute).
// Written into `failure` in place: the handler of a fault keeps it off the
// stack that faulted, which may be all but used up.
void DescribeException(Failure& failure, std::uint32_t code, const void* address,
                       std::uintptr_t accessKind, std::uintptr_t accessedAddress);

inline Failure ExceptionFailure(std::uint32_t code, const void* address,
                                std::uintptr_t accessKind, std::uintptr_t accessedAddress) {
  Failure failure;
  DescribeException(failure, code, address, accessKind, accessedAddress);
  return failure;
}

// Exhausted memory, raised by the code that asked for it.
Failure OutOfMemory(const void* raisedAt);

// The code under which a failure that the program raised itself (rather
// than the system) is offered to the system's unhandled-exception filter:
// an error (severity bits 11) of an application's own (the customer bit),
// its low three bytes "VLN".
inline constexpr std::uint32_t ProgramFailureCode =
    0xE0000000 | std::uint32_t{'V'} << 16 | std::uint32_t{'L'} << 8 | std::uint32_t{'N'};
static_assert(ProgramFailureCode == 0xE0564C4E);

// The one way to take where a failure arose: the return address of the
// function it is written in, which is the code that called it (the code
// that raised the failure, or asked for the memory). That function must
// be kept out of line (noinline), so that its caller is that code.
#define VELNOK_RAISING_CODE() __builtin_extract_return_addr(__builtin_return_address(0))

// A value or the failure that took its place, in the same room: a value
// does not carry an empty failure beside it, which every return of a value
// would fill. The class is [[nodiscard]], so every function returning one
// is: a failure cannot be dropped unseen. (Our own, not std::expected: the
// clang that the fuzz build and clang-tidy use cannot compile libstdc++'s
// <expected>.) T is a plain value, copied as its bytes.
template <class T>
class [[nodiscard]] Expected {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // Implicit, so that a function returns its value or a failure as it is.
  Expected(T value) : value_(value), failed_(false) {}
  Expected(const Failure& failure) : failure_(failure), failed_(true) {}

  // Whether it holds a value rather than a failure.
  explicit operator bool() const { return !failed_; }
  // Only when it holds a value.
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }
  // Only when it holds a failure.
  const Failure& Error() const { return failure_; }

 private:
  union {
    T value_;
    Failure failure_;
  };
  bool failed_;
};

// Success without a value, or a failure.
template <>
class [[nodiscard]] Expected<void> {
 public:
  // A success writes nothing into the room of a failure, which only a
  // failure's Error() reads.
  Expected() : failed_(false) {}
  Expected(const Failure& failure) : failure_(failure), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const Failure& Error() const { return failure_; }

 private:
  union {
    Failure failure_;
  };
  bool failed_;
};

}  // namespace velnok
