#include "rtl/held_key.h"

namespace velnok {
namespace {

// One thread, one key: a plain record is enough.
struct HeldKeyRecord {
  System* Owner = nullptr;
  RegistryKey Key = 0;
};

HeldKeyRecord Held;

}  // namespace

void HoldKey(System& system, RegistryKey key) { Held = {&system, key}; }

RegistryKey HeldKey() { return Held.Key; }

void CloseHeldKey() {
  if (Held.Key == 0) return;
  // Forgotten before the call, so that a fault inside it cannot close twice.
  const HeldKeyRecord closing = Held;
  Held = {};
  closing.Owner->CloseKey(closing.Key);
}

}  // namespace velnok
