// The one registry key that may be open at any time. TRegistry records it
// here when it opens it and forgets it when it closes it, so that the path
// that ends the program on a fault or on exhausted memory, which runs no
// destructors, can still close it first.
#pragma once

#include "rtl/system.h"

namespace velnok {

// Records `key`, opened through `system`. Only while no key is held.
void HoldKey(System& system, RegistryKey key);

// The key held now; 0 when none is.
RegistryKey HeldKey();

// Closes the held key (RegCloseKey through the System it was opened with)
// and forgets it; does nothing when none is held. Never asks for memory.
void CloseHeldKey();

}  // namespace velnok
