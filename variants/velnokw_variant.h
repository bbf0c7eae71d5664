// The window-mode launcher's constants. Plain macros, because the resource
// compiler reads this file as well as the C++ compiler.
#pragma once

#define VARIANT_PROGRAM_NAME "Velnokw"
#define VARIANT_TITLE "Tovarin (Window mode)"
#define VARIANT_SWITCH_TEXT " /play /close "
#define VARIANT_VERSION 1, 2, 0, 0
#define VARIANT_VERSION_TEXT "1.2.0.0"
