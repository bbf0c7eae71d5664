#!/usr/bin/python3
"""Builds the Windows Installer package of both programs with Debian's wixl.

Usage: build_msi.py --programs DIR --icon FILE --work DIR --dist DIR

The first DIR holds the built Velnok.exe and Velnokw.exe; the package is
written as Velnok-<version>.msi into --dist, and its path printed. The
product version comes from variants/velnok_variant.h (--version overrides
it, for tests of upgrades). Two builds of the same inputs give the same
bytes: wixl would write a random package code, the current time and the
files' modification times, so the package code is derived from the inputs,
wixl runs under faketime at the time of the last commit (or
SOURCE_DATE_EPOCH, when set), and the staged files carry that time too.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "installer" / "velnok.wxs"
PROGRAMS = {"Velnok.exe": "velnok_variant.h", "Velnokw.exe": "velnokw_variant.h"}

# The video types whose context menus get the two verbs: the perceived type
# and the extensions the player has always played.
PERCEIVED_TYPE = "video"
EXTENSIONS = [".mpg", ".mpeg", ".avi", ".wmv", ".asf"]
VERBS = [  # (verb key, menu text, program)
    ("Velnok.PlayFullScreen", "Play full screen", "Velnok.exe"),
    ("Velnok.PlayInWindow", "Play in a window", "Velnokw.exe"),
]
PROG_ID = "Velnok.Video"

# Seeds the product code of each version; never change it, or an upgrade
# would see a different product under the same version.
PRODUCT_CODE_NAMESPACE = uuid.UUID("3bbe84ad-c463-44d0-aab6-a8a11b454e94")


def variant_version(header):
    """The four-part file version text of a variant header."""
    text = (ROOT / "variants" / header).read_text(encoding="ascii")
    match = re.search(r'^#define VARIANT_VERSION_TEXT "(\d+\.\d+\.\d+\.\d+)"$',
                      text, re.M)
    if not match:
        sys.exit(f"build_msi: no VARIANT_VERSION_TEXT in variants/{header}")
    return match.group(1)


def product_version():
    """major.minor.release of the full-screen program: the Windows
    Installer compares only the first three fields."""
    return variant_version(PROGRAMS["Velnok.exe"]).rsplit(".", 1)[0]


def source_epoch():
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    result = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0 or not result.stdout.strip():
        sys.exit("build_msi: not a git checkout; set SOURCE_DATE_EPOCH")
    return int(result.stdout)


def registry_value(key, value, name=None):
    """One RegistryValue element under HKLM; `value` is escaped here."""
    escaped = value.replace("&", "&amp;").replace('"', "&quot;")
    name_attr = f' Name="{name}"' if name is not None else ""
    return (f'<RegistryValue Root="HKLM" Key="{key}"{name_attr} '
            f'Type="string" Value="{escaped}"/>')


def associations():
    """The text of associations.wxi: per type, the verbs, and per
    extension, the ProgID as a candidate and in the Capabilities."""
    lines = []
    for kind in [PERCEIVED_TYPE, *EXTENSIONS]:
        shell = rf"Software\Classes\SystemFileAssociations\{kind}\shell"
        for verb, text, program in VERBS:
            lines.append(registry_value(rf"{shell}\{verb}", text))
            lines.append(registry_value(rf"{shell}\{verb}\command",
                                        f'"[INSTALLDIR]{program}" "%1"'))
    for extension in EXTENSIONS:
        lines.append(registry_value(rf"Software\Classes\{extension}\OpenWithProgids",
                                    "", name=PROG_ID))
        lines.append(registry_value(r"Software\Velnok\Capabilities\FileAssociations",
                                    PROG_ID, name=extension))
    body = "".join(f"  {line}\n" for line in lines)
    return f'<?xml version="1.0" encoding="utf-8"?>\n<Include>\n{body}</Include>\n'


def stage(programs, icon, folder, epoch):
    """Copies the package's files into `folder`, all dated `epoch`, and
    writes associations.wxi beside them."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    shutil.copyfile(icon, folder / "Velnok.ico")
    for program in PROGRAMS:
        shutil.copyfile(programs / program, folder / program)
    (folder / "associations.wxi").write_text(associations(), encoding="utf-8")
    for path in folder.iterdir():
        os.utime(path, (epoch, epoch))


def package_code(folder, version, epoch):
    """A GUID that changes whenever anything in the package does."""
    digest = hashlib.sha256()
    for part in (SOURCE.read_bytes(), version.encode(), str(epoch).encode()):
        digest.update(hashlib.sha256(part).digest())
    for path in sorted(folder.iterdir()):
        content = hashlib.sha256(path.read_bytes()).digest()
        digest.update(path.name.encode() + b"\0" + content)
    return "{" + str(uuid.UUID(bytes=digest.digest()[:16], version=4)).upper() + "}"


def run(command, cwd, stamp):
    """Runs one of msitools' programs in `cwd` with the clock stopped at
    `stamp` (UTC), the time it writes into the package."""
    result = subprocess.run(["faketime", "-f", stamp, *command], cwd=cwd,
                            capture_output=True, text=True, check=False,
                            env={**os.environ, "TZ": "UTC"})
    if result.returncode != 0:
        sys.exit(f"build_msi: {command[0]} failed:\n{result.stdout}{result.stderr}")


def build(programs, icon, work, dist, version):
    out = dist / f"Velnok-{version}.msi"
    epoch = source_epoch()
    folder = work / "msi-stage"
    stage(programs, icon, folder, epoch)
    product_code = str(uuid.uuid5(PRODUCT_CODE_NAMESPACE, version)).upper()
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
    out.parent.mkdir(parents=True, exist_ok=True)
    out.unlink(missing_ok=True)
    msi = str(out.resolve())
    # wixl takes its sources relative to the folder it runs in. A stopped
    # clock gives the summary's times; the cabinet takes the files' times.
    run(["wixl", "-a", "x86",
         "-D", f"Version={version}", "-D", f"ProductCode={product_code}",
         "-D", "SourceDir=.", "-I", ".", "-o", msi, str(SOURCE)], folder, stamp)
    # The file versions let the Windows Installer's versioning rules compare
    # an installed program with the package's; wixl leaves them out.
    updates = "".join(
        f"UPDATE `File` SET `Version` = '{variant_version(header)}' "
        f"WHERE `File` = '{program}';"
        for program, header in PROGRAMS.items())
    run(["msibuild", msi, "-q", updates], folder, stamp)
    run(["msibuild", msi, "-s", f"Velnok {version}", "Velnok", "Intel;1033",
         package_code(folder, version, epoch)], folder, stamp)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", type=Path, required=True)
    parser.add_argument("--icon", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--dist", type=Path, required=True)
    parser.add_argument("--version", default=None,
                        help="build as another product version (for tests "
                        "of upgrades); by default the one in variants/")
    args = parser.parse_args()
    version = args.version or product_version()
    print(build(args.programs, args.icon, args.work, args.dist, version))


if __name__ == "__main__":
    main()
