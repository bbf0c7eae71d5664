"""The one reader of the list of programs, variants.json beside this file,
for every Python tool of the project (the package builder, the checks of
the programs and packages, the Wine harness, the test kit). The build
itself reads the list with CMake (cmake/variants.cmake), which checks each
text and writes the same switch text into the programs.

Run as a script, prints the programs' file names, the main one first, for
the Makefile.
"""

import json
import sys
from pathlib import Path
from typing import NamedTuple

LIST = Path(__file__).resolve().with_name("variants.json")


class Variant(NamedTuple):
    program: str  # the program's name, without .exe
    title: str  # the usage box's caption
    switches: tuple  # the player's switches, in their order
    version: str  # the four-part file version
    verb: str  # the key of its context-menu entry
    caption: str  # the entry's text

    @property
    def file_name(self):
        return f"{self.program}.exe"

    @property
    def switch_text(self):
        """What goes between the player's program and the file name on the
        player's command line: one blank, the switches separated by single
        blanks, one blank."""
        return f" {' '.join(self.switches)} "


def variants(path=LIST):
    """The programs of the list, the main one first."""
    entries = json.loads(Path(path).read_text(encoding="utf-8"))
    return [Variant(e["program"], e["title"], tuple(e["switches"]),
                    e["version"], e["verb"], e["caption"]) for e in entries]


if __name__ == "__main__":
    print(" ".join(v.file_name for v in variants(*sys.argv[1:])))
