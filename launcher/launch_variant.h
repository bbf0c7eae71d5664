// The constants that tell the two programs apart, bound when each program is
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

extern const LaunchVariant VelnokVariant;   // full screen
extern const LaunchVariant VelnokwVariant;  // window mode

}  // namespace velnok
