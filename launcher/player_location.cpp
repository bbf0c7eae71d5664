#include "launcher/player_location.h"

#include "rtl/environment.h"
#include "rtl/registry.h"

namespace velnok {
namespace {

// A REG_EXPAND_SZ path is expanded: the system would not expand it when
// starting the player, and the start could only fail.
Expected<void> ReadPlayerPath(System& system, TRegistry& registry, const char* valueName,
                              FixedText& playerPath) {
  const Expected<TextType> type = registry.ReadString(valueName, playerPath);
  registry.CloseKey();
  if (!type) return type.Error();
  if (*type == TextType::Plain) return {};
  const FixedText stored = playerPath;
  return ExpandEnvironmentText(system, stored.c_str(), playerPath);
}

// The path is kept only when the whole read succeeded.
Expected<void> KeepPath(const Expected<void>& read, FixedText& playerPath) {
  if (!read) playerPath.clear();
  return read;
}

}  // namespace

Expected<void> LocatePlayer(System& system, FixedText& playerPath) {
  // Each read closes its key right after it, whatever its outcome; the
  // registry object closes a key still open when it goes away.
  TRegistry registry(system, KeyRead);
  registry.SetRootKey(HkeyLocalMachine);
  if (registry.OpenKey(AppPathsKey)) {
    return KeepPath(ReadPlayerPath(system, registry, "", playerPath), playerPath);
  }
  if (registry.OpenKey(PlayerSettingsKey)) {
    return KeepPath(ReadPlayerPath(system, registry, PlayerPathValue, playerPath), playerPath);
  }
  return {};
}

}  // namespace velnok
