#include "launcher/player_location.h"

#include "rtl/environment.h"
#include "rtl/registry.h"

namespace velnok {
namespace {

// A REG_EXPAND_SZ path is expanded: the system would not expand it when
// starting the player, and the start could only fail. The expansion reads
// the stored form while it writes the path.
Expected<void> ReadAndExpand(System& system, TRegistry& registry, const char* valueName,
                             FixedText& playerPath, FixedText& storedPath) {
  const Expected<TextType> type = registry.ReadString(valueName, playerPath);
  registry.CloseKey();
  if (!type) return type.Error();
  if (*type == TextType::Plain) return {};
  storedPath = playerPath;
  return ExpandEnvironmentText(system, storedPath.c_str(), playerPath);
}

// The path is kept only when the whole read succeeded: the one failure
// is returned as it is.
Expected<void> ReadPlayerPath(System& system, TRegistry& registry, const char* valueName,
                              FixedText& playerPath, FixedText& storedPath) {
  Expected<void> read = ReadAndExpand(system, registry, valueName, playerPath, storedPath);
  if (!read) playerPath.clear();
  return read;
}

}  // namespace

Expected<void> LocatePlayer(System& system, FixedText& playerPath, FixedText& storedPath) {
  // Each read closes its key right after it, whatever its outcome; the
  // registry object closes a key still open when it goes away.
  TRegistry registry(system, KeyRead);
  registry.SetRootKey(HkeyLocalMachine);
  const char* valueName = "";
  if (!registry.OpenKey(AppPathsKey)) {
    if (!registry.OpenKey(PlayerSettingsKey)) return {};
    valueName = PlayerPathValue;
  }
  return ReadPlayerPath(system, registry, valueName, playerPath, storedPath);
}

}  // namespace velnok
