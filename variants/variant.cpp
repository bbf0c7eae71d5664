// The LaunchVariant of one program, named after it (VelnokVariant for
// Velnok): the build compiles this file once per program in
// variants/variants.json, each time with that program's variant.h.
#include "launcher/launch_variant.h"
#include "variant.h"

namespace velnok {

const LaunchVariant VARIANT_IDENTIFIER{VARIANT_TITLE, VARIANT_SWITCH_TEXT};

}  // namespace velnok
