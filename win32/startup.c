/* Win32 layer: the programs' entry point, in place of the C run-time's
   start-up code. The programs take their command line from the system and
   need none of what that code prepares (argument vectors, the console, the
   floating-point state, thread-local storage callbacks); what they do need
   is here. C, because C++ may not call main. */
#include <windows.h>

#include <stdlib.h>

int main(void);

/* The registration of functions to run at the end, which the compiler
   calls for objects of static storage that have a destructor. It records
   nothing, and that is right for these programs: they hold no such object
   whose destructor has work to do (what must be closed, such as a held
   registry key, is closed by the code that holds it, before the end), and
   they end through ExitProcess, which frees all they have. No C run-time
   DLL is imported to keep a table for it: the programs call nothing of
   that library, so nor is there any application type to set for its own
   error boxes, which only its own functions show. (The fault probe, a test
   tool, calls its memory functions only.) */
int atexit(void (*function)(void)) {
  (void)function;
  return 0;
}

/* The list of static constructors that the linker script lays out: -1,
   the functions, 0. (The list of destructors beside it is left unrun, as
   atexit's registrations are: see there.) */
typedef void (*StaticFunction)(void);
extern StaticFunction __CTOR_LIST__[];

/* The static constructors, last first, as the compiler lays them out. In
   place of libgcc's __main, whose state would be the programs' only
   initialised data and cost them a section of its own. */
static void RunStaticConstructors(void) {
  StaticFunction* constructor = __CTOR_LIST__ + 1;
  while (*constructor != NULL) ++constructor;
  while (--constructor > __CTOR_LIST__) (*constructor)();
}

/* The compiler calls __main at the start of main (where whole-program
   optimisation keeps main apart); the entry has run the constructors by
   then. */
void __main(void) {}

/* Named in the link (-e); `used` keeps whole-program optimisation from
   dropping it. */
__attribute__((used)) void WinMainCRTStartup(void) {
  RunStaticConstructors();
  ExitProcess((UINT)main());
}
