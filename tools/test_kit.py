"""Writes the test kit: a zip archive with which the end-to-end suite and
the installer's suite run on a Windows machine. One folder,
velnok-test-kit, holds the built programs, the test tools beside them (the
driver, the stand-in players for 32-bit and 64-bit Windows, the fault
probe, the stand-in debugger), the harness package velnok_wine (with a
copy of variants/variants.json, the list of programs, and of its reader),
and for the installer's suite the programs' icon, the users' README and the
packages it installs (installer-packages/, built here by
velnok_wine.installer_packages: wixl, and release 1.2.1's sources from the
repository's history, so a full clone), and its own instructions,
TESTING.txt; the same bytes from every build of a commit (the tools, like
the programs, keep no link time, and the packages are built from fixed
inputs). On Windows, from that folder, elevated, with pefile installed:

    python -m velnok_wine.suite --on-windows --programs .
    python -m velnok_wine.installer_suite --on-windows --programs .

Needs the Wine harness (tests/wine) on PYTHONPATH, as the Makefile's
`make test-kit` and `make dist` set it.
"""

import argparse
import sys
import tempfile
import zipfile
from pathlib import Path

from velnok_wine import built_tools
from velnok_wine import installer_packages

ROOT = Path(__file__).resolve().parent.parent
USER_README = ROOT / "installer" / "README.txt"
# The list of programs and its reader, which the harness takes its names
# from.
VARIANT_FILES = [ROOT / "variants" / name
                 for name in ("variants.json", "variant_list.py")]
# The kit's instructions: what it is, what it needs, the commands, what a
# run changes and how it is put back.
TESTING = ROOT / "tests" / "wine" / "kit" / "TESTING.txt"

FOLDER = "velnok-test-kit"
# Every entry's time: zip archives cannot hold an earlier one.
TIME = (1980, 1, 1, 0, 0, 0)
HARNESS = Path(built_tools.__file__).resolve().parent


def contents(build, packages):
    """(name in the kit, file) of each entry, in order; `packages` is the
    folder of the installer's packages."""
    files = [(p.name, p) for p in built_tools.programs(build)]
    files += [(built_tools.beside(tool, ".").name, built_tools.built(tool, build))
              for tool in built_tools.TOOLS]
    files += [(built_tools.KIT_ICON, built_tools.icon(build)),
              (built_tools.KIT_README, USER_README),
              (TESTING.name, TESTING)]
    files.append(("LICENSE", ROOT / "LICENSE"))
    files += [(f"{built_tools.KIT_PACKAGES}/{p.relative_to(packages).as_posix()}",
               p) for p in sorted(packages.rglob("*.msi"))]
    files += [(f"velnok_wine/{p.relative_to(HARNESS).as_posix()}", p)
              for p in sorted(HARNESS.rglob("*.py"))]
    files += [(f"velnok_wine/{path.name}", path) for path in VARIANT_FILES]
    return files


def build_packages(build, folder):
    """The installer's packages of the build's programs, into `folder`."""
    return installer_packages.build_all(
        Path(build).resolve(), built_tools.icon(build).resolve(),
        built_tools.built("player", build).resolve(), folder / "packages",
        folder / "builds")


def write_kit(build, out):
    needed = [*built_tools.programs(build), built_tools.icon(build),
              *(built_tools.built(tool, build) for tool in built_tools.TOOLS)]
    missing = [str(path) for path in needed if not path.exists()]
    if missing:
        sys.exit("test kit: missing " + ", ".join(missing)
                 + "; build the programs and the tools first")
    out.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        packages = build_packages(build, Path(folder))
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as kit:
            for name, path in contents(build, packages):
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
