// Win32 layer: replacements for two pieces of the C++ run-time library that
// a static build would otherwise drag in whole, for a program this small.
//
// - The default terminate handler writes to a console that a GUI program
//   does not have and links a name demangler for it.
// - The library's throw helpers live in one object that also constructs
//   every standard exception class, which pulls in a second, reference-
//   counted string implementation and its instantiations: about 80 KiB.
//
// A helper left out here is noticed at link time: the library's object then
// comes in as well and its definitions clash with these.
#include <bits/functexcept.h>

#include <cstdlib>
#include <new>

#include "rtl/exceptions.h"

namespace __gnu_cxx {

// A terminate can only follow a failure while a failure is being reported.
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

namespace std {

// A text or buffer longer than the library can hold is memory that cannot
// be had, and is reported as such.
void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_alloc(); }
void __throw_length_error(const char*) { throw std::bad_alloc(); }

// Misuse of a library call: reported as a failure of the program.
void __throw_logic_error(const char* what) { throw velnok::Exception(what); }
void __throw_out_of_range(const char* what) { throw velnok::Exception(what); }
void __throw_out_of_range_fmt(const char* what, ...) { throw velnok::Exception(what); }
void __throw_invalid_argument(const char* what) { throw velnok::Exception(what); }

}  // namespace std
