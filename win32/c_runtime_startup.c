/* Win32 layer: start-up for the test programs that call the C run-time DLL
   (the programs themselves do not import it). The application type tells
   that library to show its own error boxes as a GUI program's; a static
   constructor, so that the programs' start-up (startup.c) runs it before
   main. Built without whole-program optimisation, like that start-up: an
   import asked for only after that optimisation has run crashes ld 2.40 on
   these libraries (windows_build.cmake). */
void __set_app_type(int type);

enum { GuiApplication = 2 };

__attribute__((constructor)) static void SetApplicationType(void) {
  __set_app_type(GuiApplication);
}
