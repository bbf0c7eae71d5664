"""The programs a run takes from PATH, checked before it starts: one that
is missing ends the run with one line, naming it and the command that
installs it, rather than with a trace from deep inside the run."""

import shutil
import sys

# Each program, with the Debian package it comes from.
PACKAGES = {
    "wine": "wine",
    "wineboot": "wine",
    "wineserver": "wine",
    "wixl": "wixl",
    "msibuild": "msitools",
    "faketime": "faketime",
    "Xvfb": "xvfb",
}


def missing_lines(programs, who):
    """One line for each package that a program of `programs` comes from."""
    by_package = {}
    for program in programs:
        by_package.setdefault(PACKAGES.get(program, program), []).append(program)
    lines = []
    for package, names in by_package.items():
        named = (names[0] + " is" if len(names) == 1 else
                 ", ".join(names[:-1]) + f" and {names[-1]} are")
        lines.append(f"{who}: {named} not on PATH: install "
                     f"{'it' if len(names) == 1 else 'them'} with `sudo "
                     f"apt-get install {package}` (`bash tools/install-deps.sh`"
                     f" installs all the build needs)")
    return lines


def require(*programs, who="velnok_wine"):
    """Ends the process, with one line for each package of the programs
    that are not on PATH."""
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        sys.exit("\n".join(missing_lines(missing, who)))
