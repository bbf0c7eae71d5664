#include "launcher/player_location.h"

#include "rtl/environment.h"
#include "rtl/registry.h"

namespace velnok {
namespace {

// A REG_EXPAND_SZ path is expanded: the system would not expand it when
// starting the player, and the start could only fail.
std::string ReadPlayerPath(System& system, TRegistry& registry, const std::string& valueName) {
  const RegistryText value = registry.ReadString(valueName);
  registry.CloseKey();
  return value.Expandable ? ExpandEnvironmentText(system, value.Text) : value.Text;
}

}  // namespace

void LocatePlayer(System& system, std::string& playerPath) {
  // The registry object closes a key left open when a read raises.
  TRegistry registry(system, KeyRead);
  registry.SetRootKey(HkeyLocalMachine);
  if (registry.OpenKey(AppPathsKey)) {
    playerPath = ReadPlayerPath(system, registry, "");
  } else if (registry.OpenKey(PlayerSettingsKey)) {
    playerPath = ReadPlayerPath(system, registry, PlayerPathValue);
  }
}

}  // namespace velnok
