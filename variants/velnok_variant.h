// The full-screen launcher's constants. Plain macros, because the resource
// compiler reads this file as well as the C++ compiler.
#pragma once

#define VARIANT_PROGRAM_NAME "Velnok"
#define VARIANT_TITLE "Tovarin"
#define VARIANT_SWITCH_TEXT " /play /close /fullscreen "
#define VARIANT_VERSION 1, 2, 1, 0
#define VARIANT_VERSION_TEXT "1.2.1.0"
