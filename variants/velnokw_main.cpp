// The program's entry; the variant is bound here, when it is built.
#include "launcher/launch_variant.h"
#include "win32/program_entry.h"

int main() { return velnok::EnterProgram(velnok::VelnokwVariant); }
