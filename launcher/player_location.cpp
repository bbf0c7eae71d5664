#include "launcher/player_location.h"

#include "rtl/environment.h"
#include "rtl/registry.h"

namespace velnok {
namespace {

// A REG_EXPAND_SZ path is expanded: the system would not expand it when
// starting the player, and the start could only fail.
Expected<std::string> ReadPlayerPath(System& system, TRegistry& registry, const char* valueName) {
  const Expected<RegistryText> value = registry.ReadString(valueName);
  registry.CloseKey();
  if (!value) return value.Error();
  return value->Expandable ? ExpandEnvironmentText(system, value->Text) : value->Text;
}

Expected<void> KeepPath(const Expected<std::string>& path, std::string& playerPath) {
  if (!path) return path.Error();
  playerPath = *path;
  return {};
}

}  // namespace

Expected<void> LocatePlayer(System& system, std::string& playerPath) {
  // Each read closes its key right after it, whatever its outcome; the
  // registry object closes a key still open when it goes away.
  TRegistry registry(system, KeyRead);
  registry.SetRootKey(HkeyLocalMachine);
  if (registry.OpenKey(AppPathsKey)) {
    return KeepPath(ReadPlayerPath(system, registry, ""), playerPath);
  }
  if (registry.OpenKey(PlayerSettingsKey)) {
    return KeepPath(ReadPlayerPath(system, registry, PlayerPathValue), playerPath);
  }
  return {};
}

}  // namespace velnok
