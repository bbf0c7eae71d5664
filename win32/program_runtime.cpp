// Win32 layer: the one piece of the C++ run-time library that the programs
// need. The System interface has a virtual destructor, and with it comes a
// deleting destructor that names operator delete, although the programs
// delete nothing (they ask for no memory). The library's own would come
// with its exception support; the test builds that use more of the library
// link win32/lean_runtime.cpp instead.
#include <cstddef>
#include <cstdlib>

// The sized form is the one that a deleting destructor names; the compiler
// asks for the plain one beside it. No operator new goes with them: the
// programs allocate nothing.
// NOLINTNEXTLINE(misc-new-delete-overloads)
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
