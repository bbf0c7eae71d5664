// Win32 layer: where the system looks for the libraries that the programs'
// boxes and their end load after start-up.
#pragma once

namespace velnok {

// The search for libraries loaded from now on limited to the system folder,
// so that a library planted beside the program (a Downloads folder) is
// never loaded in the system's place. Where the system cannot limit it (its
// SetDefaultDllDirectories is missing: Windows Vista, or 7 without update
// KB2533623), the search stays the system's default.
void LimitLibrarySearchToSystemFolder();

}  // namespace velnok
