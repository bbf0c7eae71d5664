#include "launcher/player_location.h"

#include "rtl/environment.h"
#include "rtl/registry.h"

namespace velnok {
namespace {

// The stored form of an expandable path, which the expansion reads while it
// writes the path: in static storage, as a text is too large for a frame.
constinit FixedText StoredPath;

// A REG_EXPAND_SZ path is expanded: the system would not expand it when
// starting the player, and the start could only fail.
Expected<void> ReadAndExpand(System& system, TRegistry& registry, const char* valueName,
                             FixedText& playerPath) {
  const Expected<TextType> type = registry.ReadString(valueName, playerPath);
  registry.CloseKey();
  if (!type) return type.Error();
  if (*type == TextType::Plain) return {};
  StoredPath = playerPath;
  return ExpandEnvironmentText(system, StoredPath.c_str(), playerPath);
}

// The path is kept only when the whole read succeeded: the one failure
// is returned as it is.
Expected<void> ReadPlayerPath(System& system, TRegistry& registry, const char* valueName,
                              FixedText& playerPath) {
  Expected<void> read = ReadAndExpand(system, registry, valueName, playerPath);
  if (!read) playerPath.clear();
  return read;
}

}  // namespace

Expected<void> LocatePlayer(System& system, FixedText& playerPath) {
  // Each read closes its key right after it, whatever its outcome; the
  // registry object closes a key still open when it goes away.
  TRegistry registry(system, KeyRead);
  registry.SetRootKey(HkeyLocalMachine);
  const char* valueName = "";
  if (!registry.OpenKey(AppPathsKey)) {
    if (!registry.OpenKey(PlayerSettingsKey)) return {};
    valueName = PlayerPathValue;
  }
  return ReadPlayerPath(system, registry, valueName, playerPath);
}

}  // namespace velnok
