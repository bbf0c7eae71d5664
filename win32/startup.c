/* Win32 layer: the programs' entry point, in place of the C run-time's
   start-up code. The programs take their command line from the system and
   need none of what that code prepares (argument vectors, the console, the
   floating-point state, thread-local storage callbacks); what they do need
   is here. C, because C++ may not call main. */
#include <windows.h>

#include <stdlib.h>

/* From msvcrt: the application type, so that the C run-time's own error
   boxes are a GUI program's. */
void __set_app_type(int type);

int main(void);

enum { GuiApplication = 2 };

/* The registration of static destructors, as msvcrt keeps them. Without it
   the library's own atexit would come in and with it a pseudo-relocation,
   which no start-up code here would apply. */
int atexit(void (*function)(void)) {
  return _onexit((_onexit_t)function) == NULL ? -1 : 0;
}

/* The lists of static constructors and destructors that the linker script
   lays out: -1, the functions, 0. */
typedef void (*StaticFunction)(void);
extern StaticFunction __CTOR_LIST__[];
extern StaticFunction __DTOR_LIST__[];

static void RunStaticDestructors(void) {
  for (StaticFunction* destructor = __DTOR_LIST__ + 1; *destructor != NULL; ++destructor) {
    (*destructor)();
  }
}

/* The static constructors, last first, as the compiler lays them out; the
   destructors registered. In place of libgcc's __main, whose state would be
   the programs' only initialised data and cost them a section of its own. */
static void RunStaticConstructors(void) {
  StaticFunction* constructor = __CTOR_LIST__ + 1;
  while (*constructor != NULL) ++constructor;
  while (--constructor > __CTOR_LIST__) (*constructor)();
  atexit(&RunStaticDestructors);
}

/* The compiler calls __main at the start of main (where whole-program
   optimisation keeps main apart); the entry has run the constructors by
   then. */
void __main(void) {}

/* Named in the link (-e); `used` keeps whole-program optimisation from
   dropping it. */
__attribute__((used)) void WinMainCRTStartup(void) {
  __set_app_type(GuiApplication);
  RunStaticConstructors();
  ExitProcess((UINT)main());
}
