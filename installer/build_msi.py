"""Builds the Windows Installer packages of the programs with Debian's wixl.

Usage: build_msi.py --programs DIR --icon FILE --work DIR --out DIR
                    [--package x86|x64|user]... [--version VERSION]

DIR holds the built programs of variants/variants.json. Two per-machine
packages, one per architecture, from the one source installer/velnok.wxs:
Velnok-<version>-x86.msi for 32-bit Windows and Velnok-<version>-x64.msi
for 64-bit Windows, where its registration lands in the 64-bit registry
view (the programs stay 32-bit, in Program Files (x86)); and the per-user
package Velnok-<version>-user.msi, from installer/velnok_user.wxs, which a
user installs without administrator rights into the profile, on 32- and
64-bit Windows alike. All are written into --out (by default all three;
--package, or its old name --arch, picks), and their paths printed.

The product version is the packages' own, PACKAGE_VERSION (--version
overrides it, for tests of upgrades); the file versions and the files'
language are read from the programs themselves. Two builds of the same
inputs give the same bytes: wixl would write a random package code, the
current time and the files' modification times, so the package and
product codes are derived from the inputs, wixl runs under faketime at the
time of the last commit (or SOURCE_DATE_EPOCH, when set), and the staged
files carry that time too.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time
import uuid
from pathlib import Path
from typing import NamedTuple

import pefile

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "variants"))
import variant_list  # noqa: E402  (the list of programs, beside it)

SOURCE = ROOT / "installer" / "velnok.wxs"
USER_SOURCE = ROOT / "installer" / "velnok_user.wxs"
# Never change the upgrade code: it is how a newer package, or a rebuilt
# one, or the x64 package over an x86 install, finds and replaces what is
# installed, leaving one entry in Add/Remove Programs. Every per-machine
# package of Velnok has carried it.
UPGRADE_CODE = "{2FF6244E-4730-4B92-BE4A-D6356F8B66E4}"
# The per-user package's, never to change either. Its own: per user and per
# machine are separate products, each removed without touching the other.
# Windows' FindRelatedProducts never crosses the two contexts; Wine's does,
# so a shared code would replace one install with the other there alone.
USER_UPGRADE_CODE = "{9E9D474B-BAC7-4FDD-9A0A-E55D3BE414D4}"
# The packages' version, the one place it is kept: the release's version,
# which names the packages, their ProductVersion, the winget manifests and
# the release list. It moves with each release; the programs' own file
# versions never do. A released version is never built again with other
# bytes (installer/releases.json).
PACKAGE_VERSION = "1.3.0"


class Architecture(NamedTuple):
    template: str  # the summary's platform
    win64: str  # whether the registration is a 64-bit component
    # The registration component's GUID: its keys live in another registry
    # view in each package, so each has its own.
    registration_guid: str
    source: Path = SOURCE  # the WiX source
    upgrade_code: str = UPGRADE_CODE
    root: str = "HKLM"  # the root of every registry value it writes
    wixl_arch: str = None  # wixl's -a, when not the package's name


# A component's GUID names one set of resources in one folder, in every
# package and version: it stays while both stay, and a component whose
# folder or resources change takes a new one (release 1.2.1's x86
# registration, 50DCA93A-861D-49F1-923E-A598B7C7CEE9, stood in INSTALLDIR
# and lacked each verb's icon and selection model). The tests hold each
# package's components against the last release's.
#
# The per-user package is an x86 one for wixl, which otherwise takes its
# default platform from the host (-a x86 is needed). Where wixl falls short
# of WiX here: its RemoveFolder takes only On (no Directory), so each folder
# of the profile is a component of its own; and it writes Root="HKMU" as 4,
# not -1, so that one package that installs per user or per machine, as
# the user chooses, cannot be made: the per-user package is a third one.
ARCHITECTURES = {
    "x86": Architecture("Intel", "no", "1CEDC705-97C6-4C83-A473-DE26888827CB"),
    "x64": Architecture("x64", "yes", "6141D460-C45D-467C-B351-72BB96FFC313"),
    "user": Architecture("Intel", "no", "1847F353-E6DB-4F7B-AA3D-2E1E9382C57C",
                         USER_SOURCE, USER_UPGRADE_CODE, "HKCU", "x86"),
}

# The video types whose context menus get the verbs: the perceived type
# and the extensions the player has always played.
PERCEIVED_TYPE = "video"
EXTENSIONS = [".mpg", ".mpeg", ".avi", ".wmv", ".asf"]
PROG_ID = "Velnok.Video"

# Each program's component: its file alone, in INSTALLDIR, the GUID that
# release 1.2.1 gave it. A new program takes a new GUID here.
PROGRAM_COMPONENTS = {
    "Velnok.exe": "1FA48FC5-B584-4611-8045-4FAE0CDF9609",
    "Velnokw.exe": "4F9BA201-9D6C-4E7A-9A02-DF9CA6FB7F79",
}
# In the per-user package, each program's component holds its file and a
# value under HKCU, its key path (a component in a profile must have one,
# ICE38): other resources in another folder, so other GUIDs.
USER_PROGRAM_COMPONENTS = {
    "Velnok.exe": "03961B81-2DBE-40CF-92CC-65E19D152406",
    "Velnokw.exe": "F237415E-8B66-42BD-B015-F2F3EDAB464A",
}
# Where the per-user programs' key paths stand.
USER_PROGRAMS_KEY = r"Software\Velnok\Programs"


def variants():
    """The programs of variants/variants.json, the main one first."""
    return variant_list.variants()


def file_version(path):
    """The four-part file version and the language (decimal text) of a
    program's version block; None for a program without one, which the
    package then holds as an unversioned file."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return None
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = fixed.FileVersionMS, fixed.FileVersionLS
    version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for var in getattr(info, "Var", []):
            translation = var.entry.get(b"Translation")
            if translation:
                return version, str(int(translation.split()[0], 16))
    sys.exit(f"build_msi: {path} has no translation in its version block")


def source_epoch():
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    result = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                            capture_output=True, text=True, check=False)
    if "dubious ownership" in result.stderr:
        # Git 2.35.2 and later refuse a repository that another user owns,
        # such as a CI container's checkout, in which the steps run as root.
        sys.exit(f"build_msi: git refuses {ROOT}: it belongs to another user "
                 "(\"dubious ownership\"). Mark it safe for this user with\n"
                 f"  git config --global --add safe.directory {ROOT}\n"
                 "or set SOURCE_DATE_EPOCH")
    if result.returncode != 0 or not result.stdout.strip():
        sys.exit("build_msi: not a git checkout; set SOURCE_DATE_EPOCH")
    return int(result.stdout)


def escaped(value):
    return value.replace("&", "&amp;").replace('"', "&quot;")


def registry_value(key, value, name=None, root="HKLM", key_path=False):
    """One RegistryValue element, under HKLM unless `root` says."""
    name_attr = f' Name="{name}"' if name is not None else ""
    key_path_attr = ' KeyPath="yes"' if key_path else ""
    return (f'<RegistryValue Root="{root}" Key="{key}"{name_attr} '
            f'Type="string" Value="{escaped(value)}"{key_path_attr}/>')


def include(lines):
    body = "".join(f"  {line}\n" for line in lines)
    return f'<?xml version="1.0" encoding="utf-8"?>\n<Include>\n{body}</Include>\n'


def associations(programs, root):
    """The text of associations.wxi: per type, the verbs, one per program,
    each offered for one file at a time with its program's icon; per
    extension, the ProgID as a candidate and in the Capabilities; all
    under `root`."""
    lines = []
    def value(*args, **kwargs):
        lines.append(registry_value(*args, **kwargs, root=root))
    for kind in [PERCEIVED_TYPE, *EXTENSIONS]:
        shell = rf"Software\Classes\SystemFileAssociations\{kind}\shell"
        for variant in programs:
            key = rf"{shell}\{variant.verb}"
            program = f"[INSTALLDIR]{variant.file_name}"
            value(key, variant.caption)
            value(key, f'"{program}",0', name="Icon")
            value(key, "Single", name="MultiSelectModel")
            value(rf"{key}\command", f'"{program}" "%1"')
    for extension in EXTENSIONS:
        value(rf"Software\Classes\{extension}\OpenWithProgids", "", name=PROG_ID)
        value(r"Software\Velnok\Capabilities\FileAssociations", PROG_ID,
              name=extension)
    return include(lines)


def component_id(variant):
    return f"Program.{variant.program}"


def program_components(programs, per_user):
    """The text of programs.wxi: one component per program, its file the
    key path; per user, a value under HKCU is."""
    guids, table_name = ((USER_PROGRAM_COMPONENTS, "USER_PROGRAM_COMPONENTS")
                         if per_user else
                         (PROGRAM_COMPONENTS, "PROGRAM_COMPONENTS"))
    lines = []
    for variant in programs:
        name = variant.file_name
        guid = guids.get(name)
        if guid is None:
            sys.exit(f"build_msi: {name} has no component GUID: give it a "
                     f"new one in {table_name}")
        lines.append(f'<Component Id="{component_id(variant)}" Guid="{guid}">')
        if per_user:
            lines += [f'  <File Id="{name}" Name="{name}" Source="{name}"/>',
                      "  " + registry_value(USER_PROGRAMS_KEY, f"[#{name}]",
                                            name=name, root="HKCU",
                                            key_path=True)]
        else:
            lines.append(f'  <File Id="{name}" Name="{name}" Source="{name}" '
                         'KeyPath="yes"/>')
        lines.append("</Component>")
    return include(lines)


def program_refs(programs):
    """The text of program_refs.wxi: the feature's references to them."""
    return include(f'<ComponentRef Id="{component_id(v)}"/>' for v in programs)


def stage(programs, folder, source, icon, epoch, setting):
    """Copies the package's files into `folder`, all dated `epoch`, and
    writes the generated includes of `setting`'s package beside them."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    shutil.copyfile(icon, folder / "Velnok.ico")
    for variant in programs:
        shutil.copyfile(source / variant.file_name, folder / variant.file_name)
    per_user = setting.root == "HKCU"
    for name, text in (("associations.wxi", associations(programs, setting.root)),
                       ("programs.wxi", program_components(programs, per_user)),
                       ("program_refs.wxi", program_refs(programs))):
        (folder / name).write_text(text, encoding="utf-8")
    for path in folder.iterdir():
        os.utime(path, (epoch, epoch))


def input_digest(folder, version, arch, epoch, source=SOURCE):
    """A digest that changes whenever anything that goes into the package
    does: the sources, this script, the staged files, the version, the
    architecture and the time."""
    digest = hashlib.sha256()
    for part in (source.read_bytes(), Path(__file__).read_bytes(),
                 version.encode(), arch.encode(), str(epoch).encode()):
        digest.update(hashlib.sha256(part).digest())
    for path in sorted(folder.iterdir()):
        content = hashlib.sha256(path.read_bytes()).digest()
        digest.update(path.name.encode() + b"\0" + content)
    return digest.digest()


def code(digest, purpose):
    """A GUID of the inputs, one for each purpose (package, product)."""
    data = hashlib.sha256(purpose.encode() + b"\0" + digest).digest()
    return "{" + str(uuid.UUID(bytes=data[:16], version=4)).upper() + "}"


# The Debian package of each program run here.
TOOL_PACKAGES = {"wixl": "wixl", "msibuild": "msitools", "msiinfo": "msitools"}


def run(command, cwd, stamp):
    """Runs one of msitools' programs in `cwd` with the clock stopped at
    `stamp` (UTC), the time it writes into the package."""
    for program, package in (("faketime", "faketime"),
                             (command[0], TOOL_PACKAGES.get(command[0]))):
        if shutil.which(program) is None:
            sys.exit(f"build_msi: {program} is not on PATH: install it with "
                     f"`sudo apt-get install {package or program}`")
    result = subprocess.run(["faketime", "-f", stamp, *command], cwd=cwd,
                            capture_output=True, text=True, check=False,
                            env={**os.environ, "TZ": "UTC"})
    if result.returncode != 0:
        sys.exit(f"build_msi: {command[0]} failed:\n{result.stdout}{result.stderr}")


def package_name(version, arch):
    return f"Velnok-{version}-{arch}.msi"


def table_updates(folder, programs, version, upgrade_code):
    """The SQL statements that complete what wixl writes, one per msibuild
    call (msibuild runs no more than one that changes rows)."""
    # The file versions let the Windows Installer's versioning rules compare
    # an installed program with the package's, and a versioned file needs
    # its language; wixl leaves both out.
    # A versioned file is compared by its version, never by a hash: wixl
    # writes a hash for every file, which ICE60 rejects for these.
    updates = []
    for variant in programs:
        name = variant.file_name
        versioned = file_version(folder / name)
        if versioned is None:
            continue
        file_text, language = versioned
        updates.append(f"UPDATE `File` SET `Version` = '{file_text}', "
                       f"`Language` = '{language}' WHERE `File` = '{name}'")
        updates.append(f"DELETE FROM `MsiFileHash` WHERE `File_` = '{name}'")
    # wixl ignores AllowSameVersionUpgrades: the upgrade's row must take in
    # the same version too (VersionMaxInclusive, 0x200), so that a rebuilt
    # package, or the x64 package over an x86 install, replaces what is
    # there. The attributes are part of the row's key: delete, insert.
    updates.append("DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'")
    updates.append("INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, "
                   f"`ActionProperty`) VALUES ('{upgrade_code}', '{version}', 513, "
                   "'WIX_UPGRADE_DETECTED')")
    return updates


def build(source, icon, work, out, version, arch):
    setting = ARCHITECTURES[arch]
    programs = variants()
    msi = (out / package_name(version, arch)).resolve()
    epoch = source_epoch()
    folder = work / f"stage-{arch}"
    stage(programs, folder, source, icon, epoch, setting)
    digest = input_digest(folder, version, arch, epoch, setting.source)
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
    msi.parent.mkdir(parents=True, exist_ok=True)
    msi.unlink(missing_ok=True)
    defines = {"Version": version, "Arch": arch,
               "ProductCode": code(digest, "product"),
               "Win64": setting.win64,
               "UpgradeCode": setting.upgrade_code.strip("{}"),
               "RegistrationGuid": setting.registration_guid,
               "MainProgram": programs[0].file_name,
               "X64Package": package_name(version, "x64")}
    # wixl takes its sources relative to the folder it runs in. A stopped
    # clock gives the summary's times; the cabinet takes the files' times.
    run(["wixl", "-a", setting.wixl_arch or arch,
         *[arg for name, value in defines.items() for arg in ("-D", f"{name}={value}")],
         "-I", ".", "-o", str(msi), str(setting.source)], folder, stamp)
    for statement in table_updates(folder, programs, version,
                                   setting.upgrade_code):
        run(["msibuild", str(msi), "-q", statement], folder, stamp)
    run(["msibuild", str(msi), "-s", f"Velnok {version}", "Velnok",
         f"{setting.template};1033", code(digest, "package")], folder, stamp)
    return msi


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", type=Path, required=True)
    parser.add_argument("--icon", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--package", "--arch", dest="arch", action="append",
                        choices=sorted(ARCHITECTURES),
                        help="build only this package: an architecture's "
                        "per-machine one, or the per-user one")
    parser.add_argument("--version", default=PACKAGE_VERSION,
                        help="build as another product version (for tests "
                        "of upgrades); by default the packages' own, "
                        f"{PACKAGE_VERSION}")
    args = parser.parse_args()
    version = args.version
    for arch in args.arch or sorted(ARCHITECTURES):
        print(build(args.programs, args.icon, args.work, args.out, version, arch))


if __name__ == "__main__":
    main()
