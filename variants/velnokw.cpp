/*
 * Defines the window-mode constant that velnokw_main.cpp passes to EnterProgram.
 */
#include "launcher/launch_variant.h"
#include "variants/velnokw_variant.h"

namespace velnok {

const LaunchVariant VelnokwVariant{VARIANT_TITLE, VARIANT_SWITCH_TEXT};

}  // namespace velnok
