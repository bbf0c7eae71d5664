// The constants that tell the programs apart, bound when each program is
// built (see variants/).
#pragma once

namespace velnok {

struct LaunchVariant {
  // The caption of the usage message.
  const char* Title;
  // What stands between the player's path and the file name: one blank, the
  // switches separated by single blanks, one blank.
  const char* SwitchText;
};

}  // namespace velnok

// The programs' variants by name (VelnokVariant, VelnokwVariant, ...): the
// build writes their declarations from variants/variants.json.
#include "variant_list.h"
