// How a process started with a command line sees its arguments on Windows:
// the program name by the rule CreateProcess applies when it is given no
// application name, the arguments by the rule of CommandLineToArgvW. The
// unit tests and the fuzz targets split the player's command line back with
// it, to prove that the player receives exactly the pieces the launcher
// meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnok::testing {

// Element 0 is the program name; there is always one, empty for an empty
// line. Only the blank and the tab separate.
//
// A doubled quote inside a quoted run is taken as two toggles. Newer C
// run-times read it as a literal quote instead; the player's command line
// never holds one, so the difference cannot matter here.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

}  // namespace velnok::testing
