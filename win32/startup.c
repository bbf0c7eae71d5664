/* Win32 layer: the programs' entry point, in place of the C run-time's
   start-up code. The programs take their command line from the system and
   need none of what that code prepares (argument vectors, the console, the
   floating-point state, thread-local storage callbacks); what they do need
   is here. C, because C++ may not call main. */
#include <windows.h>

#include <stdlib.h>

/* From libgcc: runs the static constructors and registers the destructors. */
void __main(void);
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

/* Named in the link (-e); `used` keeps whole-program optimisation from
   dropping it. */
__attribute__((used)) void WinMainCRTStartup(void) {
  __set_app_type(GuiApplication);
  __main();
  ExitProcess((UINT)main());
}
