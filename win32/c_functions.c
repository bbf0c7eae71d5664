/* Win32 layer: the two functions of the C library that the compiler's own
   code calls in the programs (copies of overlapping texts, lengths of
   texts), so that the programs import nothing from the C run-time DLL. The
   link refuses any other: the programs are linked without that DLL.

   Built without the loop transformations that would turn these loops back
   into calls of the functions themselves (windows_build.cmake). */
#include <stddef.h>
#include <stdint.h>

void* memmove(void* target, const void* source, size_t size) {
  unsigned char* to = target;
  const unsigned char* from = source;
  if ((uintptr_t)to < (uintptr_t)from) {
    for (size_t at = 0; at < size; ++at) to[at] = from[at];
  } else {
    while (size-- > 0) to[size] = from[size];
  }
  return target;
}

size_t strlen(const char* text) {
  const char* end = text;
  while (*end != '\0') ++end;
  return (size_t)(end - text);
}
