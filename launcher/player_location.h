// Finds the media player's executable in the local machine's registry.
#pragma once

#include "rtl/failure.h"
#include "rtl/fixed_text.h"
#include "rtl/system.h"

namespace velnok {

inline constexpr char AppPathsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\mplayer2.exe";
inline constexpr char PlayerSettingsKey[] = "Software\\Microsoft\\Multimedia\\MPlayer2";
inline constexpr char PlayerPathValue[] = "Player.Path";

// Leaves the player's path in `playerPath`, or leaves it empty when neither
// key opens or the value found is empty; an expandable path is kept in
// `storedPath` while it is expanded. The second key is tried only when
// the first cannot be opened. A failed read gives its ERegistryException
// failure (or that of a text too long), with `playerPath` left empty and
// the key closed.
Expected<void> LocatePlayer(System& system, FixedText& playerPath, FixedText& storedPath);

}  // namespace velnok
