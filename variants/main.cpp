// The entry of each program: the build compiles this file once per program,
// with that program's variant.h, so that the variant is bound when it is
// built.
#include "launcher/launch_variant.h"
#include "variant.h"
#include "win32/program_entry.h"

int main() { return velnok::EnterProgram(velnok::VARIANT_IDENTIFIER); }
