#!/usr/bin/python3
"""Writes the test kit: a zip archive with which the end-to-end suite runs
on a Windows machine. One folder, velnok-test-kit, holds the built
programs, the test tools beside them (the driver, the stand-in players for
32-bit and 64-bit Windows, the fault probe, the stand-in debugger) and
the harness package
velnok_wine; the same bytes from every build of a commit. On Windows, from
that folder, elevated, with pefile installed:

    python -m velnok_wine.suite --on-windows --programs .

Needs the Wine harness (tests/wine) on PYTHONPATH, as the Makefile's
`make test-kit` and `make dist` set it.
"""

import argparse
import sys
import zipfile
from pathlib import Path

from velnok_wine import built_tools

FOLDER = "velnok-test-kit"
# Every entry's time: zip archives cannot hold an earlier one.
TIME = (1980, 1, 1, 0, 0, 0)
HARNESS = Path(built_tools.__file__).resolve().parent


def contents(build):
    """(name in the kit, file) of each entry, in order."""
    files = [(p.name, p) for p in built_tools.programs(build)]
    files += [(built_tools.beside(tool, ".").name, built_tools.built(tool, build))
              for tool in built_tools.TOOLS]
    files += [(f"velnok_wine/{p.relative_to(HARNESS).as_posix()}", p)
              for p in sorted(HARNESS.rglob("*.py"))]
    return files


def write_kit(build, out):
    entries = contents(build)
    missing = [str(path) for _, path in entries if not path.exists()]
    if missing:
        sys.exit("test kit: missing " + ", ".join(missing)
                 + "; build the programs and the tools first")
    out.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as kit:
        for name, path in entries:
            entry = zipfile.ZipInfo(f"{FOLDER}/{name}", TIME)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            kit.writestr(entry, path.read_bytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=built_tools.BUILD,
                        help="the Windows build's folder")
    parser.add_argument("--out", type=Path, required=True,
                        help="the archive to write")
    args = parser.parse_args()
    write_kit(args.build, args.out)
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
