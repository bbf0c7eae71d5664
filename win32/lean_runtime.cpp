// Win32 layer: the pieces of the C++ run-time library that a build using
// the library's strings or its operator new needs, in place of the
// library's own, which are built to throw and would bring in the exception
// runtime and its unwinder. The programs themselves use none of them (their
// texts are held in place, rtl/bounded_text.h) and link none of the C++
// run-time library; the fault probe, which makes the library run out of
// memory, links this.
//
// Memory that cannot be had, and a library call misused, end the program
// with its failure report, named at the code that asked.
//
// A piece left out here is noticed by the checks of the link map: the
// library's object then comes in, and with it the exception support.
#include <bits/functexcept.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "rtl/failure.h"
#include "win32/failure_end.h"

namespace velnok {
namespace {

[[noreturn, gnu::noinline]] void EndOutOfMemory(const void* askedAt) {
  EndWithFailure(OutOfMemory(askedAt));
}

[[noreturn, gnu::noinline]] void EndMisuse(const char* what, const void* calledAt) {
  EndWithFailure(MakeFailure("Exception", what, calledAt));
}

[[gnu::noinline]] void* Allocate(std::size_t size, const void* askedAt) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) EndOutOfMemory(askedAt);
  return memory;
}

}  // namespace
}  // namespace velnok

// Each function below is kept out of line, so that the code that called it
// is the code that asked.

[[gnu::noinline]] void* operator new(std::size_t size) {
  return velnok::Allocate(size, VELNOK_RAISING_CODE());
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  return velnok::Allocate(size, VELNOK_RAISING_CODE());
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace std {

// A text or buffer longer than the library can hold is memory that cannot
// be had, and is reported as such.
[[gnu::noinline]] void __throw_bad_alloc() { velnok::EndOutOfMemory(VELNOK_RAISING_CODE()); }
[[gnu::noinline]] void __throw_bad_array_new_length() {
  velnok::EndOutOfMemory(VELNOK_RAISING_CODE());
}
[[gnu::noinline]] void __throw_length_error(const char*) {
  velnok::EndOutOfMemory(VELNOK_RAISING_CODE());
}

// Misuse of a library call: a failure of the program.
[[gnu::noinline]] void __throw_logic_error(const char* what) {
  velnok::EndMisuse(what, VELNOK_RAISING_CODE());
}
[[gnu::noinline]] void __throw_out_of_range(const char* what) {
  velnok::EndMisuse(what, VELNOK_RAISING_CODE());
}
[[gnu::noinline]] void __throw_out_of_range_fmt(const char* what, ...) {
  velnok::EndMisuse(what, VELNOK_RAISING_CODE());
}
[[gnu::noinline]] void __throw_invalid_argument(const char* what) {
  velnok::EndMisuse(what, VELNOK_RAISING_CODE());
}

}  // namespace std

// A call of a pure virtual function: only a broken object can make one.
extern "C" void __cxa_pure_virtual() {
  velnok::EndMisuse("Pure virtual call", VELNOK_RAISING_CODE());
}
