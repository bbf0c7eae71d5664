/*
 * Defines the launch constant whose switch text, unlike VelnokwVariant's, includes /fullscreen.
 */
#include "launcher/launch_variant.h"
#include "variants/velnok_variant.h"

namespace velnok {

const LaunchVariant VelnokVariant{VARIANT_TITLE, VARIANT_SWITCH_TEXT};

}  // namespace velnok
