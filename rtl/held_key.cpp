#include "rtl/held_key.h"

namespace velnok {
namespace {

// The holder of the one open key, for the end of a failure; null when no
// key is open.
HeldKey* Holder = nullptr;

}  // namespace

void HeldKey::Hold(RegistryKey key) {
  key_ = key;
  closesLeft_ = MaxCloses;
  Holder = this;
}

void HeldKey::Close(System& system) {
  if (key_ == 0 || closesLeft_ == 0) return;
  --closesLeft_;
  system.CloseKey(key_);
  key_ = 0;
  Holder = nullptr;
}

void HeldKey::TakeOverKeyHeldNow() {
  if (Holder == nullptr) return;
  key_ = Holder->key_;
  closesLeft_ = Holder->closesLeft_;
  Holder = this;
}

RegistryKey KeyHeldNow() { return Holder == nullptr ? 0 : Holder->Key(); }

void CloseKeyHeldNow(System& system) {
  if (Holder != nullptr) Holder->Close(system);
}

}  // namespace velnok
