// The registry key that a TRegistry holds open, a member of it. While it
// holds a key it is the one the end of a failure closes first (step 1 of
// rtl/failure_end.h), as that end runs no destructors: the program holds one
// key at a time.
#pragma once

#include <cstdint>

#include "rtl/system.h"

namespace velnok {

// Its owner closes it before it goes (TRegistry's destructor); one whose
// closes both faulted is left to the end of the process, which follows.
class HeldKey {
 public:
  constexpr HeldKey() = default;
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;

  // Holds `key`. Only while no key is held.
  void Hold(RegistryKey key);

  // The key held; 0 when none is.
  RegistryKey Key() const { return key_; }

  // RegCloseKey through the System it was opened with, `system`; does
  // nothing when no key is held. The key is forgotten only once the close has returned, so
  // that a close that faults leaves it held, and the end of the failure
  // tries it once more; after a second fault it is left to the end of the
  // process. Never asks for memory.
  void Close(System& system);

  // Holds the key held now, in place of its holder, whose frame is being
  // given up.
  void TakeOverKeyHeldNow();

 private:
  // A close that is tried twice and faults twice is not tried again.
  static constexpr std::uint8_t MaxCloses = 2;

  RegistryKey key_ = 0;
  std::uint8_t closesLeft_ = 0;
};

// The key that a HeldKey holds now, 0 when none does; and its close, for the
// end of a failure.
RegistryKey KeyHeldNow();
void CloseKeyHeldNow(System& system);

}  // namespace velnok
