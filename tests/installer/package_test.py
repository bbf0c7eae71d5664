"""Tests of the Windows Installer packages, of signing and of the release,
on the host.

Usage: package_test.py --programs DIR --icon FILE --work DIR

DIR holds the built programs of variants/variants.json. What a package
does when installed is tested under Wine; here: that two builds give the
same bytes, that the packages carry their own version and the programs'
file versions, that the x86, x64 and per-user packages differ only where
they must (platform, scope, components, registry root, launch conditions,
upgrade code), that any changed input makes a new product, that signing works with a throw-away certificate,
keeps its password to itself and is timestamped by a throw-away
time-stamping authority on 127.0.0.1, that the winget manifests pass the
Windows Package Manager's schemas and name the packages' own hashes and
codes, and that `make dist` builds the release whole or leaves dist/ as it
was.
"""

import argparse
import hashlib
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest
import zipfile
from pathlib import Path

import pefile

import winget_check

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "installer"), str(ROOT / "tests" / "wine")]
import build_msi as B  # noqa: E402
from velnok_wine import installer_packages  # noqa: E402

BUILD_MSI = ROOT / "installer" / "build_msi.py"
RELEASES = installer_packages.RELEASES
SIGN = ROOT / "tools" / "sign.sh"
WINGET_MANIFEST = ROOT / "installer" / "winget_manifest.py"
LICENSE = ROOT / "LICENSE"
USER_README = ROOT / "installer" / "README.txt"
# The contributors' page on the packages: its silent-use and signing blocks.
RELEASE_PAGE = ROOT / "docs" / "release.md"
# The kit with which the end-to-end suite runs on Windows itself.
TEST_KIT = "velnok-test-kit.zip"
PROGRAMS = tuple(v.file_name for v in B.variants())
# The per-machine packages, by architecture, and all three packages, the
# per-user one last.
ARCHES = ("x86", "x64")
PACKAGES = (*ARCHES, "user")
# Component attributes: the key path is a registry value; 64-bit.
REGISTRY_KEY_PATH, WIN64 = 0x4, 0x100
VERSION_MAX_INCLUSIVE = 0x200
# Custom action types: run in the install script; without impersonation.
IN_SCRIPT, NO_IMPERSONATE = 0x400, 0x800
# The summary's word count: bit 3, "elevation not required".
NO_ELEVATION = 0x8
# Registry roots in the Registry table.
HKCU, HKLM = 1, 2

ARGS = None  # the command line's settings, for the test classes


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          check=False, **kwargs)


def build_msi(programs, work, version=None, wrapper=(), arches=PACKAGES):
    """Builds the packages of `programs`; returns their paths by
    architecture."""
    command = [*wrapper, sys.executable, str(BUILD_MSI),
               "--programs", str(programs), "--icon", str(ARGS.icon),
               "--work", str(work), "--out", str(work / "out")]
    command += [arg for arch in arches for arg in ("--package", arch)]
    if version:
        command += ["--version", version]
    result = run(command)
    if result.returncode != 0:
        raise AssertionError(f"build_msi failed:\n{result.stderr}")
    paths = [Path(line) for line in result.stdout.split()]
    return {path.stem.rsplit("-", 1)[1]: path for path in paths}


def table(msi, name):
    """An MSI table as a list of rows, each a dict by column name."""
    result = run(["msiinfo", "export", str(msi), name])
    if result.returncode != 0:
        raise AssertionError(f"msiinfo export {name}: {result.stderr}")
    lines = result.stdout.splitlines()
    columns = lines[0].split("\t")
    # The second and third lines give the column types and the table's key.
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}


def summary(msi, field):
    """One field of a package's summary, as msiinfo names it."""
    for line in run(["msiinfo", "suminfo", str(msi)]).stdout.splitlines():
        if line.startswith(f"{field}:"):
            return line.split(":", 1)[1].strip()
    raise AssertionError(f"no {field} in the summary")


def package_code(msi):
    return summary(msi, "Revision number (UUID)")


def word_count(msi):
    # msiinfo calls the word count "Source": "10 (a)".
    return int(summary(msi, "Source").split()[0])


def file_version(path):
    """A program's four-part file version, as the packages take it."""
    return B.file_version(path)[0]


def product_version():
    """The packages' own version, which no program's file version gives."""
    return B.PACKAGE_VERSION


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def version_key(text):
    return tuple(int(n) for n in text.split("."))


def copy_programs(folder, mtime):
    folder.mkdir(parents=True)
    for program in PROGRAMS:
        shutil.copyfile(ARGS.programs / program, folder / program)
        os.utime(folder / program, (mtime, mtime))
    return folder


class Fresh(unittest.TestCase):
    """Each test gets an empty folder of its own under the work folder."""

    def setUp(self):
        self.work = ARGS.work / self.id().rsplit(".", 1)[-1]
        if self.work.exists():
            shutil.rmtree(self.work)
        self.work.mkdir(parents=True)


class PackageTest(Fresh):
    def test_two_builds_give_the_same_bytes(self):
        # Different folders, program copies of different dates, files
        # written at another time (the cabinet keeps times to 2 s), and the
        # second build a day later by the clock: none of it may show.
        first = build_msi(copy_programs(self.work / "a", 1_000_000_000),
                          self.work / "build-a")
        time.sleep(2.1)
        second = build_msi(copy_programs(self.work / "b", 1_500_000_000),
                           self.work / "build-b",
                           wrapper=("faketime", "-f", "+1d"))
        self.assertEqual(sorted(first), sorted(PACKAGES))
        for arch in PACKAGES:
            with self.subTest(arch=arch):
                self.assertEqual(first[arch].read_bytes(),
                                 second[arch].read_bytes())

    def test_versions_and_languages_are_the_programs_own(self):
        packages = build_msi(ARGS.programs, self.work)
        product = product_version()
        for arch, msi in packages.items():
            with self.subTest(arch=arch):
                self.assertEqual(msi.name, f"Velnok-{product}-{arch}.msi")
                self.assertEqual(properties(msi)["ProductVersion"], product)
                files = {row["File"]: (row["Version"], row["Language"])
                         for row in table(msi, "File")}
                self.assertEqual(files, {
                    program: B.file_version(ARGS.programs / program)
                    for program in PROGRAMS})

    def test_files_are_the_programs(self):
        for arch, msi in build_msi(ARGS.programs, self.work).items():
            with self.subTest(arch=arch):
                out = self.work / f"extracted-{arch}"
                result = run(["msiextract", "-C", str(out), str(msi)])
                self.assertEqual(result.returncode, 0, result.stderr)
                found = {path.name: path.read_bytes()
                         for path in out.rglob("*") if path.is_file()}
                self.assertEqual(found, {
                    program: (ARGS.programs / program).read_bytes()
                    for program in PROGRAMS})

    def test_the_packages_share_the_upgrade_code_and_nothing_else(self):
        # An older package, or the other architecture's, must be found and
        # replaced: the same upgrade code, but each its own product and
        # package codes. The per-user package is another product, with an
        # upgrade code of its own, so that neither install replaces the
        # other.
        new = build_msi(ARGS.programs, self.work / "new")
        old = build_msi(ARGS.programs, self.work / "old", version="1.1.0")
        packages = [*new.values(), *old.values()]
        self.assertEqual(properties(old["x86"])["ProductVersion"], "1.1.0")
        for kinds, code in ((ARCHES, B.UPGRADE_CODE), (("user",), B.USER_UPGRADE_CODE)):
            self.assertEqual({properties(built[kind])["UpgradeCode"]
                              for built in (new, old) for kind in kinds}, {code})
        self.assertNotEqual(B.UPGRADE_CODE, B.USER_UPGRADE_CODE)
        for codes in ([properties(msi)["ProductCode"] for msi in packages],
                      [package_code(msi) for msi in packages]):
            self.assertEqual(len(set(codes)), len(packages), codes)

    def test_an_upgrade_takes_in_the_same_version(self):
        # A rebuilt package at the same version, and the x64 package over an
        # x86 install, must replace it; only a newer one is refused.
        version = product_version()
        for arch, msi in build_msi(ARGS.programs, self.work).items():
            with self.subTest(arch=arch):
                rows = {row["ActionProperty"]: row for row in table(msi, "Upgrade")}
                upgrade = rows["WIX_UPGRADE_DETECTED"]
                self.assertEqual((upgrade["VersionMin"], upgrade["VersionMax"]),
                                 ("", version))
                self.assertEqual({row["UpgradeCode"] for row in rows.values()},
                                 {properties(msi)["UpgradeCode"]})
                self.assertTrue(int(upgrade["Attributes"]) & VERSION_MAX_INCLUSIVE)
                downgrade = rows["WIX_DOWNGRADE_DETECTED"]
                self.assertEqual(downgrade["VersionMin"], version)
                self.assertFalse(int(downgrade["Attributes"]) & 0x100)  # exclusive
                # A program of the same file version but other bytes is
                # replaced only when the old product is gone before the new
                # files are costed in: the removal comes before the install
                # script starts, not after it ends.
                sequence = {row["Action"]: int(row["Sequence"])
                            for row in table(msi, "InstallExecuteSequence")}
                self.assertLess(sequence["InstallValidate"],
                                sequence["RemoveExistingProducts"])
                self.assertLess(sequence["RemoveExistingProducts"],
                                sequence["InstallInitialize"])

    def test_any_change_of_input_makes_a_new_package_and_product(self):
        # A package rebuilt with one program changed, at the same version,
        # must be a new product, or it could not replace the installed one.
        base = build_msi(ARGS.programs, self.work / "base")
        changed = copy_programs(self.work / "changed", 1_000_000_000)
        with open(changed / PROGRAMS[-1], "ab") as program:
            program.write(b"\0")
        other = build_msi(changed, self.work / "other")
        for arch in PACKAGES:
            with self.subTest(arch=arch):
                self.assertEqual(properties(base[arch])["ProductVersion"],
                                 properties(other[arch])["ProductVersion"])
                self.assertNotEqual(package_code(base[arch]),
                                    package_code(other[arch]))
                self.assertNotEqual(properties(base[arch])["ProductCode"],
                                    properties(other[arch])["ProductCode"])

    def test_each_package_s_platform_scope_components_and_launch_conditions(self):
        # x64 registers in the 64-bit view and x86 refuses 64-bit Windows;
        # both per machine. The per-user package is x86 for 32- and 64-bit
        # Windows alike, needs no elevation, and refuses a per-machine
        # install; its folders in the profile are each a component with a
        # registry key path under HKCU (ICE38) and a RemoveFolder (ICE64),
        # and it writes nothing under HKLM (ICE105).
        packages = build_msi(ARGS.programs, self.work)
        x64_name = packages["x64"].name
        programs = {f"Program.{p.removesuffix('.exe')}" for p in PROGRAMS}
        # Only the registration, which holds registry values alone and
        # stands under TARGETDIR, may be 64-bit (ICE80).
        per_machine = {name: ("INSTALLDIR", 0) for name in programs}
        per_user = {**{name: ("INSTALLDIR", REGISTRY_KEY_PATH) for name in programs},
                    "InstallFolder": ("INSTALLDIR", REGISTRY_KEY_PATH),
                    "UserProgramsFolder": ("UserPrograms", REGISTRY_KEY_PATH)}
        for arch, template, all_users, roots, folders, conditions in (
                ("x86", "Intel;1033", "1", {HKLM},
                 {**per_machine, "Registration": ("TARGETDIR", REGISTRY_KEY_PATH)},
                 {"Installed OR NOT VersionNT64"}),
                ("x64", "x64;1033", "1", {HKLM},
                 {**per_machine,
                  "Registration": ("TARGETDIR", REGISTRY_KEY_PATH | WIN64)},
                 set()),
                ("user", "Intel;1033", None, {HKCU},
                 {**per_user, "Registration": ("TARGETDIR", REGISTRY_KEY_PATH)},
                 {"Installed OR NOT ALLUSERS"})):
            with self.subTest(arch=arch):
                msi = packages[arch]
                self.assertEqual(summary(msi, "Template"), template)
                self.assertEqual(properties(msi).get("ALLUSERS"), all_users)
                self.assertEqual(bool(word_count(msi) & NO_ELEVATION),
                                 all_users is None)
                components = {row["Component"]: row for row in table(msi, "Component")}
                self.assertEqual(
                    {name: (row["Directory_"], int(row["Attributes"]))
                     for name, row in components.items()}, folders)
                registry = table(msi, "Registry")
                self.assertEqual({int(row["Root"]) for row in registry}, roots)
                self.assertEqual(profile_problems(msi, components, registry), [])
                launch = {row["Condition"]: row["Description"]
                          for row in table(msi, "LaunchCondition")}
                launch.pop("NOT WIX_DOWNGRADE_DETECTED")
                self.assertEqual(set(launch), conditions)
                for message in launch.values():
                    self.assertIn(x64_name, message)


# The folders of a user's profile, as the Directory table names them.
PROFILE_FOLDERS = {"LocalAppDataFolder", "AppDataFolder", "PersonalFolder",
                   "DesktopFolder", "ProgramMenuFolder", "StartMenuFolder",
                   "StartupFolder", "FavoritesFolder", "SendToFolder",
                   "TemplateFolder"}


def profile_problems(msi, components, registry):
    """Where a package breaks the rules for what it puts in a profile: a
    folder there not removed with the product (ICE64), a component there
    whose key path is not a value under HKCU (ICE38)."""
    parents = {row["Directory"]: row["Directory_Parent"]
               for row in table(msi, "Directory")}
    def in_profile(folder):
        while folder:
            if folder in PROFILE_FOLDERS:
                return True
            folder = parents.get(folder)
        return False
    removed = {row["DirProperty"] for row in table(msi, "RemoveFile")
               if not row["FileName"]}
    problems = [f"{folder} is in the profile and not removed"
                for folder in sorted(parents) if in_profile(folder)
                and folder not in PROFILE_FOLDERS and folder not in removed]
    values = {row["Registry"]: int(row["Root"]) for row in registry}
    problems += [f"{name} is in the profile, its key path not a value under HKCU"
                 for name, row in sorted(components.items())
                 if in_profile(row["Directory_"])
                 and values.get(row["KeyPath"]) != HKCU]
    return problems


def components(msi):
    """Each component of a package by GUID: (folder, its 64-bit flag, what
    it holds: its files' names and its registry values as root, key, name
    and value)."""
    files, values = table(msi, "File"), table(msi, "Registry")
    found = {}
    for row in table(msi, "Component"):
        name = row["Component"]
        held = frozenset(
            [("file", f["FileName"]) for f in files if f["Component_"] == name]
            + [("registry", v["Root"], v["Key"], v["Name"], v["Value"])
               for v in values if v["Component_"] == name])
        found[row["ComponentId"]] = (row["Directory_"],
                                     int(row["Attributes"]) & WIN64, held)
    return found


def component_rule_breaks(package, release):
    """Where a package's components break the component rules against a
    released package's: a GUID kept for another folder or another set of
    resources, or a new GUID for the same folder and resources."""
    problems = []
    for guid, (folder, win64, held) in package.items():
        if guid not in release:
            continue
        old_folder, old_win64, old_held = release[guid]
        if (folder, win64) != (old_folder, old_win64):
            problems.append(f"{guid} keeps its GUID in another folder or "
                            f"view ({old_folder} to {folder})")
        elif held != old_held:
            problems.append(f"{guid} keeps its GUID for other resources "
                            f"({len(held ^ old_held)} differ)")
    for guid, same in package.items():
        problems += [f"{guid} has a new GUID for {old_guid}'s folder and "
                     "resources" for old_guid, old in release.items()
                     if old == same and old_guid != guid]
    return problems


def reuse_problems(releases, version, packages):
    """Where a build reuses a released package version with other bytes,
    or goes back below one: `version` is its package version, `packages`
    its packages' paths. Each release is keyed on its package version;
    the programs' file versions stay the same from release to release
    (each program keeps its own for good), so they name no set of bytes,
    and the list records them only as shipped."""
    problems = []
    built = {sha256(path) for path in packages}
    for release in releases:
        released = release["version"]
        if version_key(version) < version_key(released):
            problems.append(f"package version {version} is below release "
                            f"{released}")
        elif version == released and built != set(release["packages"].values()):
            problems.append(f"package version {version} is release "
                            f"{released}'s, with other packages")
    return problems


class ReleaseRulesTest(Fresh):
    """The Windows Installer's rules against what was released: a package
    version names one set of bytes, a component GUID one set of resources
    in one folder; and the validation rules the packages once broke."""

    def releases(self):
        return json.loads(RELEASES.read_text(encoding="utf-8"))

    def programs(self):
        return {name: ARGS.programs / name for name in PROGRAMS}

    def test_no_released_version_is_reused_with_other_bytes(self):
        packages = build_msi(ARGS.programs, self.work).values()
        self.assertEqual(reuse_problems(self.releases(), product_version(),
                                        packages), [])

    def test_a_reused_or_lower_version_is_caught(self):
        # Releases made up from the build itself: its own bytes under its
        # package version pass; other bytes under it, or a higher release,
        # fail. Programs of other bytes under the same file versions, as
        # every release ships them, are no reuse.
        packages = list(build_msi(ARGS.programs, self.work,
                                  arches=("x86",)).values())
        version, programs = product_version(), self.programs()
        def release(at, bytes_of, program_bytes=sha256):
            return {"version": at,
                    "packages": {p.name: bytes_of(p) for p in packages},
                    "programs": {name: {"version": file_version(path),
                                        "sha256": program_bytes(path)}
                                 for name, path in programs.items()}}
        other = "0" * 64
        for what, made_up, count in (
                ("the same bytes", release(version, sha256), 0),
                ("other bytes", release(version, lambda _: other), 1),
                ("other programs, same file versions",
                 release("1.0.0", lambda _: other, lambda _: other), 0),
                ("a higher release", release("99.0.0", sha256), 1)):
            with self.subTest(what):
                self.assertEqual(len(reuse_problems([made_up], version,
                                                    packages)),
                                 count)

    def test_components_follow_the_rules_against_the_last_release(self):
        # The last release's package, built by its own sources from the
        # history; the files' names are all that matter here.
        released = components(installer_packages.release_package(
            ARGS.programs, ARGS.icon, self.work / "release"))
        for arch, msi in build_msi(ARGS.programs, self.work / "new").items():
            with self.subTest(arch=arch):
                self.assertEqual(component_rule_breaks(components(msi),
                                                       released), [])

    def test_the_component_check_catches_each_break(self):
        file = frozenset({("file", "Velnok.exe")})
        keys = frozenset({("registry", "2", r"Software\Velnok", "X", "1")})
        release = {"A": ("INSTALLDIR", 0, file), "B": ("TARGETDIR", 0, keys)}
        for what, package, count in (
                ("the same", dict(release), 0),
                ("a new component", {**release, "C": ("TARGETDIR", WIN64, keys)}, 0),
                ("moved, same GUID", {"A": ("TARGETDIR", 0, file)}, 1),
                ("other resources, same GUID",
                 {"B": ("TARGETDIR", 0, keys | {("file", "x")})}, 1),
                ("64-bit, same GUID", {"B": ("TARGETDIR", WIN64, keys)}, 1),
                ("the same, new GUID", {"D": ("INSTALLDIR", 0, file)}, 1)):
            with self.subTest(what):
                self.assertEqual(len(component_rule_breaks(package, release)),
                                 count)

    def test_no_file_hash_for_a_versioned_file(self):
        # ICE60: a versioned file is compared by its version.
        for arch, msi in build_msi(ARGS.programs, self.work).items():
            with self.subTest(arch=arch):
                versioned = {row["File"] for row in table(msi, "File")
                             if row["Version"]}
                self.assertEqual(versioned, set(PROGRAMS))
                hashed = {row["File_"] for row in table(msi, "MsiFileHash")}
                self.assertEqual(hashed & versioned, set())

    def test_no_custom_action_without_impersonation_outside_the_script(self):
        # ICE68: only an action in the install script may run without
        # impersonation.
        for arch, msi in build_msi(ARGS.programs, self.work).items():
            with self.subTest(arch=arch):
                types = {row["Action"]: int(row["Type"])
                         for row in table(msi, "CustomAction")}
                self.assertIn("SetInstallLocation", types)
                self.assertEqual(
                    {action: kind for action, kind in types.items()
                     if kind & NO_IMPERSONATE and not kind & IN_SCRIPT}, {})


URL = "https://example.org/velnok/1.0"


def write_manifests(packages, out, url=URL):
    return run([sys.executable, str(WINGET_MANIFEST), "--url", url,
                "--out", str(out), *map(str, packages)])


class WingetTest(Fresh):
    """The winget manifests, written from packages built here."""

    def setUp(self):
        super().setUp()
        self.packages = build_msi(ARGS.programs, self.work / "build")
        self.out = self.work / "winget"

    def test_they_pass_the_schemas_and_match_the_packages(self):
        # A trailing slash on the address must not double in the downloads.
        result = write_manifests(self.packages.values(), self.out, URL + "/")
        self.assertEqual(result.returncode, 0, result.stderr)
        winget_check.check(self.out, self.packages, URL)

    def test_the_check_catches_another_package_s_hash_and_codes(self):
        self.assertEqual(write_manifests(self.packages.values(), self.out).returncode, 0)
        swapped = {**self.packages, "x86": self.packages["x64"],
                   "x64": self.packages["x86"]}
        with self.assertRaises(AssertionError) as caught:
            winget_check.check(self.out, swapped, URL)
        for field in ("InstallerSha256", "ProductCode", "InstallerUrl"):
            self.assertIn(f"x86 machine: {field}", str(caught.exception))

    def test_the_schemas_refuse_a_broken_manifest(self):
        self.assertEqual(write_manifests(self.packages.values(), self.out).returncode, 0)
        manifests = winget_check.read(self.out)

        def installer(document, key, value):
            document["Installers"][0][key] = value

        for manifest_type, breaks, field in (
                ("installer", lambda d: installer(d, "InstallerSha256", "0" * 63),
                 "Installers/0/InstallerSha256"),
                ("installer", lambda d: installer(d, "Architecture", "amd64"),
                 "Installers/0/Architecture"),
                ("installer", lambda d: installer(d, "Scope", "everyone"),
                 "Installers/0/Scope"),
                ("defaultLocale", lambda d: d.pop("License"), "'License' is a required"),
                ("version", lambda d: d.update(ManifestVersion="1.10"),
                 "ManifestVersion")):
            with self.subTest(manifest=manifest_type, field=field):
                document = json.loads(json.dumps(manifests[manifest_type][1]))
                self.assertEqual(winget_check.schema_errors(manifest_type, document), [])
                breaks(document)
                errors = winget_check.schema_errors(manifest_type, document)
                self.assertTrue(any(field in error for error in errors), errors)

    def test_an_address_other_than_https_is_refused(self):
        for url in ("http://example.org/velnok", "example.org/velnok",
                    "https://", "https://example.org/a b"):
            with self.subTest(url=url):
                result = write_manifests(self.packages.values(), self.out, url)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("RELEASE_URL must be an https:// address", result.stderr)
                self.assertFalse(self.out.exists())


class ReadmeTest(Fresh):
    """The silent-use blocks of both READMEs, which administrators copy
    into batch files (the Wine suite runs the users' one), and what the
    users' README says of the release it ships with."""

    def test_the_users_readme_has_crlf_line_endings(self):
        # Older Notepad shows a file of LF line endings as one line.
        data = USER_README.read_bytes()
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
        self.assertNotIn(b"\r", data.replace(b"\r\n", b""))

    def test_the_users_readme_names_its_own_release_and_upgrade_code(self):
        # Deployment tools are set up from its commands and codes: each
        # package it names is of this version, and the one code it quotes,
        # the upgrade code that every version shares, is the packages'.
        # Product codes change with every build; it says where to find them.
        text = USER_README.read_text(encoding="utf-8")
        version = product_version()
        self.assertEqual(text.splitlines()[0], f"Velnok {version}")
        named = re.findall(r"Velnok-([0-9][0-9.]*[0-9])-(x86|x64|user)\.msi", text)
        self.assertEqual({arch for _, arch in named}, set(PACKAGES))
        self.assertEqual({found for found, _ in named}, {version})
        packages = build_msi(ARGS.programs, self.work)
        codes = {properties(msi)["UpgradeCode"] for msi in packages.values()}
        self.assertEqual(set(re.findall(r"\{[0-9A-Fa-f-]{36}\}", text)), codes)

    @staticmethod
    def silent_lines(text):
        return [line for line in text.splitlines()
                if re.match(r"(rem|msiexec)\b", line)]

    def test_the_blocks_name_the_packages_the_build_makes(self):
        version = product_version()
        names = {f"Velnok-{version}-{arch}.msi" for arch in PACKAGES}
        for readme in (USER_README, RELEASE_PAGE):
            with self.subTest(readme=readme.name):
                lines = self.silent_lines(readme.read_text(encoding="utf-8"))
                named = {word for line in lines for word in line.split()
                         if word.endswith(".msi")}
                self.assertEqual(named, names)

    def test_the_readme_names_the_packages_the_build_makes(self):
        # The users' first page names each package to download: a new
        # package version, or a package more or fewer, must reach it.
        text = (ROOT / "README.md").read_text(encoding="utf-8")
        named = set(re.findall(r"Velnok-[0-9][0-9.]*[0-9]-[a-z0-9]+\.msi", text))
        self.assertEqual(named, {f"Velnok-{product_version()}-{package}.msi"
                                 for package in PACKAGES})

    def test_each_comment_is_a_line_of_its_own(self):
        # `rem` is a comment only at the start of a command: after a
        # command, it and the rest of the line are that command's arguments.
        for readme in (USER_README, RELEASE_PAGE):
            with self.subTest(readme=readme.name):
                lines = self.silent_lines(readme.read_text(encoding="utf-8"))
                self.assertTrue(lines)
                self.assertEqual([line for line in lines if not line.startswith("rem")
                                  and " rem " in line], [])
                self.assertEqual(
                    self.silent_lines(USER_README.read_text(encoding="utf-8")),
                    lines)


PASSWORD = "throw-away secret 7Qx"


TSA_CONFIG = """\
[ tsa ]
default_tsa = throw_away
[ throw_away ]
serial = {folder}/serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.0.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class TimeStampingAuthority:
    """A throw-away RFC 3161 time-stamping authority on 127.0.0.1: a small
    HTTP server hands each request to OpenSSL's `ts -reply`, which answers
    it with a certificate of its own, valid for 30 days and only for time
    stamping. One request at a time, as the serial file needs."""

    def __init__(self, folder):
        folder.mkdir()
        self.folder = folder
        self.cert = folder / "tsa.pem"
        result = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                      "-keyout", str(folder / "tsa.key"), "-out", str(self.cert),
                      "-days", "30", "-subj", "/CN=Velnok test time-stamping authority",
                      "-addext", "extendedKeyUsage=critical,timeStamping",
                      "-addext", "keyUsage=critical,digitalSignature"])
        if result.returncode != 0:
            raise AssertionError(f"the authority's certificate: {result.stderr}")
        (folder / "serial").write_text("01\n")
        self.config = folder / "tsa.cnf"
        self.config.write_text(TSA_CONFIG.format(folder=folder))
        self.requests, self.failures = 0, []
        self.server = http.server.HTTPServer(("127.0.0.1", 0), self.handler())
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def reply(self, query):
        """OpenSSL's answer to one request, or None."""
        self.requests += 1
        request = self.folder / f"request-{self.requests}.tsq"
        response = request.with_suffix(".tsr")
        request.write_bytes(query)
        result = run(["openssl", "ts", "-reply", "-config", str(self.config),
                      "-queryfile", str(request), "-out", str(response)])
        if result.returncode != 0:
            self.failures.append(result.stderr)
            return None
        return response.read_bytes()

    def handler(self):
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                kind = self.headers.get("Content-Type")
                answer = (authority.reply(query)
                          if kind == "application/timestamp-query" else None)
                if answer is None:
                    authority.failures.append(f"a request of type {kind}")
                    self.send_error(400)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        return Handler

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WithCertificate(Fresh):
    """A throw-away certificate, its password's file, and osslsigncode
    behind a stand-in that records its command lines."""

    def setUp(self):
        super().setUp()
        self.password_file = self.work / "password.txt"
        self.password_file.write_text(PASSWORD + "\n")
        self.password_file.chmod(0o600)
        self.pfx, self.cert = self.certificate("Velnok test signer")
        # A stand-in for osslsigncode, first on the path, that records each
        # command line it is given and then runs the real one.
        shim = self.work / "shim"
        shim.mkdir()
        self.argv_log = self.work / "argv.log"
        real = shutil.which("osslsigncode")
        (shim / "osslsigncode").write_text(
            "#!/bin/sh\n"
            f"printf '%s\\n' \"$*\" >> '{self.argv_log}'\n"
            f"exec '{real}' \"$@\"\n")
        (shim / "osslsigncode").chmod(0o755)
        # The time-stamping authority is on 127.0.0.1: no proxy in between.
        self.env = {key: value for key, value in os.environ.items()
                    if not key.lower().endswith("_proxy")}
        self.env["PATH"] = f"{shim}:{os.environ['PATH']}"

    def certificate(self, name):
        """A self-signed certificate with its key in a PKCS#12 file that
        the password file unlocks; returns (pfx, certificate)."""
        key, cert = self.work / f"{name}.key", self.work / f"{name}.pem"
        pfx = self.work / f"{name}.pfx"
        for command in (
                ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                 "-keyout", str(key), "-out", str(cert), "-days", "2",
                 "-subj", f"/CN={name}"],
                ["openssl", "pkcs12", "-export", "-inkey", str(key),
                 "-in", str(cert), "-out", str(pfx),
                 "-passout", f"file:{self.password_file}"]):
            result = run(command)
            self.assertEqual(result.returncode, 0, result.stderr)
        return pfx, cert

    def sign(self, *files, password_file=None, timestamp_url=None, pfx=None):
        env = dict(self.env)
        if timestamp_url:
            env["SIGN_TIMESTAMP_URL"] = timestamp_url
        return run(["bash", str(SIGN), str(pfx or self.pfx),
                    str(password_file or self.password_file),
                    *map(str, files)], env=env)

    def verify(self, path, cert, authority=None, wrapper=()):
        """osslsigncode's check of a signature; a timestamp's against the
        authority's certificate."""
        tsa = ["-TSA-CAfile", str(authority.cert)] if authority else []
        return run([*wrapper, "osslsigncode", "verify", "-CAfile", str(cert),
                    *tsa, "-in", str(path)])

    def authority(self):
        """A time-stamping authority for this test alone."""
        authority = TimeStampingAuthority(self.work / "tsa")
        self.addCleanup(authority.close)
        return authority

    def targets(self):
        """Copies of the programs and a package built from them."""
        programs = copy_programs(self.work / "programs", 1_000_000_000)
        msi = build_msi(programs, self.work / "build", arches=("x86",))["x86"]
        return [programs / program for program in PROGRAMS] + [msi]


class SigningTest(WithCertificate):
    def test_signs_programs_and_package_with_sha256(self):
        files = self.targets()
        result = self.sign(*files)
        self.assertEqual(result.returncode, 0, result.stderr)
        for path in files:
            with self.subTest(file=path.name):
                verified = self.verify(path, self.cert)
                self.assertEqual(verified.returncode, 0, verified.stdout)
                self.assertRegex(verified.stdout,
                                 r"Message digest algorithm\s*: SHA256")
                self.assertIn("Subject: /CN=Velnok test signer",
                              verified.stdout)

    def test_signing_keeps_each_file_s_mode(self):
        files = self.targets()
        for path in files[:-1]:
            path.chmod(0o755)
        files[-1].chmod(0o640)
        modes = {path: path.stat().st_mode for path in files}
        self.assertEqual(self.sign(*files).returncode, 0)
        self.assertEqual({path: path.stat().st_mode for path in files}, modes)

    def test_a_signature_fails_against_another_certificate(self):
        files = self.targets()
        self.assertEqual(self.sign(*files).returncode, 0)
        _, stranger = self.certificate("someone else")
        for path in files:
            with self.subTest(file=path.name):
                self.assertNotEqual(self.verify(path, stranger).returncode, 0)

    def test_password_never_on_a_command_line_or_in_the_output(self):
        files = self.targets()
        result = self.sign(*files)
        self.assertEqual(result.returncode, 0, result.stderr)
        command_lines = self.argv_log.read_text()
        self.assertEqual(command_lines.count("sign "), len(files))
        for where, text in (("command line", command_lines),
                            ("output", result.stdout + result.stderr)):
            with self.subTest(where=where):
                self.assertNotIn(PASSWORD, text)
                self.assertNotIn("throw-away", text)

    def test_wrong_password_fails_and_leaves_the_file_as_it_was(self):
        files = self.targets()
        before = files[0].read_bytes()
        wrong = self.work / "wrong.txt"
        wrong.write_text("not the password\n")
        result = self.sign(files[0], password_file=wrong)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("signing", result.stderr)
        self.assertNotIn("not the password", result.stdout + result.stderr)
        self.assertEqual(files[0].read_bytes(), before)
        self.assertEqual(sorted(p.name for p in files[0].parent.iterdir()),
                         sorted(PROGRAMS))


# The test certificates are valid for 2 days: 5 days on they have expired,
# and only a timestamp keeps a signature valid.
EXPIRED = ("faketime", "-f", "+5d")


def timestamp_problems(verified):
    """What is missing from osslsigncode's report of a timestamped
    signature."""
    return [text for text in ("Timestamp time:",
                              "Timestamp Server Signature verification: ok",
                              "Signature verification: ok")
            if text not in verified.stdout]


def readme_blocks(section):
    """The shell blocks of one section of the packages' page, in order."""
    text = RELEASE_PAGE.read_text(encoding="utf-8")
    part = text.split(f"\n## {section}\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```sh\n(.*?)```", part, re.S)


class TimestampTest(WithCertificate):
    def test_signatures_are_timestamped_and_outlive_the_certificate(self):
        authority = self.authority()
        files = self.targets()
        result = self.sign(*files, timestamp_url=authority.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((authority.requests, authority.failures), (len(files), []))
        self.assertIn(f"timestamped by {authority.url}", result.stdout)
        for path in files:
            with self.subTest(file=path.name):
                for when in ((), EXPIRED):
                    verified = self.verify(path, self.cert, authority, when)
                    self.assertEqual(verified.returncode, 0, verified.stdout)
                    self.assertEqual(timestamp_problems(verified), [])
        # Without a timestamp, the same signature ends with the certificate.
        untimestamped = copy_programs(self.work / "untimestamped", 1_000_000_000) / PROGRAMS[0]
        self.assertEqual(self.sign(untimestamped).returncode, 0)
        verified = self.verify(untimestamped, self.cert, authority, EXPIRED)
        self.assertNotEqual(verified.returncode, 0)
        self.assertIn("Timestamp is not available", verified.stdout)

    def test_the_readme_s_test_certificate_signs_and_its_check_verifies(self):
        # The README's commands as written: the certificate made in a folder
        # of its own, the check leaving nothing behind, in the working
        # folder or the temporary one.
        _, make_certificate, check = readme_blocks("Signing")
        made = self.work / "readme-certificate"
        made.mkdir()
        result = run(["bash", "-e", "-c", make_certificate], cwd=made)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in made.iterdir()),
                         ["password.txt", "test-cert.pfx"])
        authority = self.authority()
        dist = self.work / "readme-dist"
        dist.mkdir()
        for path in self.targets():
            shutil.copyfile(path, dist / path.name)
        files = sorted(dist.iterdir())
        signed = self.sign(*files, timestamp_url=authority.url,
                           pfx=made / "test-cert.pfx",
                           password_file=made / "password.txt")
        self.assertEqual(signed.returncode, 0, signed.stderr)
        for placeholder, value in (
                ("path/to/cert.pfx", made / "test-cert.pfx"),
                ("path/to/password.txt", made / "password.txt"),
                ("dist/", f"{dist}/"),
                ('-in "$file"', f'-TSA-CAfile {authority.cert} -in "$file"')):
            self.assertIn(placeholder, check)
            check = check.replace(placeholder, str(value))
        tree, temporary = self.work / "tree", self.work / "tmp"
        tree.mkdir()
        temporary.mkdir()
        result = run(["bash", "-e", "-c", check], cwd=tree,
                     env={**self.env, "TMPDIR": str(temporary)})
        self.assertEqual(result.returncode, 0, result.stderr)
        for text in ("Succeeded", "Timestamp time:"):
            self.assertEqual(result.stdout.count(text), len(files), result.stdout)
        self.assertEqual((list(tree.iterdir()), list(temporary.iterdir())), ([], []))

    def test_an_authority_that_does_not_answer_fails_the_signing(self):
        files = self.targets()
        before = files[0].read_bytes()
        result = self.sign(files[0], timestamp_url=f"http://127.0.0.1:{closed_port()}")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"signing {files[0]} failed", result.stderr)
        self.assertEqual(files[0].read_bytes(), before)
        self.assertEqual(sorted(p.name for p in files[0].parent.iterdir()),
                         sorted(PROGRAMS))


class DistTest(WithCertificate):
    """`make dist`, run on the programs already built, into a dist folder
    and a staging folder of the test's own."""

    def make_dist(self, password_file, *settings):
        env = {k: v for k, v in self.env.items()
               if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        # -o win32: the programs are built; make must not build them again.
        return run(["make", "-C", str(ROOT), "-o", "win32", "dist",
                    f"DIST={self.dist}", f"DIST_STAGE={self.work / 'stage'}",
                    f"MSI_WORK={self.work / 'msi'}", f"SIGN_PFX={self.pfx}",
                    f"SIGN_PASS_FILE={password_file}", *settings], env=env)

    def setUp(self):
        super().setUp()
        self.dist = self.work / "dist"
        self.dist.mkdir()
        (self.dist / "an earlier release.txt").write_text("kept\n")

    def test_a_failed_step_leaves_dist_as_it_was(self):
        # Each fails at another step: signing the programs, timestamping
        # them, writing the manifests after the packages are signed.
        wrong = self.work / "wrong.txt"
        wrong.write_text("not the password\n")
        for case, password_file, settings, said in (
                ("wrong password", wrong, (), "Velnok.exe failed"),
                ("no time-stamping authority", self.password_file,
                 (f"SIGN_TIMESTAMP_URL=http://127.0.0.1:{closed_port()}",),
                 "Velnok.exe failed"),
                ("release address not https", self.password_file,
                 ("RELEASE_URL=http://example.org/velnok",),
                 "RELEASE_URL must be an https:// address")):
            with self.subTest(case=case):
                result = self.make_dist(password_file, *settings)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(said, result.stderr)
                self.assertEqual(sorted(p.name for p in self.dist.iterdir()),
                                 ["an earlier release.txt"])

    def test_without_a_release_address_no_manifests_and_one_line_says_why(self):
        result = self.make_dist(self.password_file)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse((self.dist / "winget").exists())
        said = [line for line in result.stdout.splitlines() if "winget" in line]
        self.assertEqual(said, ["make dist: no winget manifests written: RELEASE_URL, "
                                "the https address the release is published at, "
                                "is not set"])

    def test_the_release_is_whole_signed_timestamped_and_checked(self):
        authority = self.authority()
        result = self.make_dist(self.password_file, f"RELEASE_URL={URL}",
                                f"SIGN_TIMESTAMP_URL={authority.url}")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        version = product_version()
        packages = {arch: f"Velnok-{version}-{arch}.msi" for arch in PACKAGES}
        manifests = sorted(f"winget/{name}" for name in winget_check.FILES.values())
        shipped = sorted([*PROGRAMS, *packages.values(), "README.txt", "LICENSE",
                          TEST_KIT, *manifests])
        self.assertEqual(sorted(p.relative_to(self.dist).as_posix()
                                for p in self.dist.rglob("*") if p.is_file()),
                         sorted([*shipped, "SHA256SUMS"]))
        self.assertEqual((self.dist / "README.txt").read_bytes(),
                         USER_README.read_bytes())
        self.assertEqual((self.dist / "LICENSE").read_bytes(), LICENSE.read_bytes())
        checked = run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.dist)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertEqual(sorted(line.rsplit(": ", 1)[0]
                                for line in checked.stdout.splitlines()), shipped)
        # Signed programs first, then packages: one timestamp each.
        self.assertEqual((authority.requests, authority.failures),
                         (len(PROGRAMS) + len(packages), []))
        # Checked with the certificate taken out of the .pfx as PEM (the
        # README's own commands run in TimestampTest).
        pem = self.work / "from-pfx.pem"
        extracted = run(["openssl", "pkcs12", "-in", str(self.pfx), "-nokeys",
                         "-clcerts", "-out", str(pem),
                         "-passin", f"file:{self.password_file}"])
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        for name in [*PROGRAMS, *packages.values()]:
            with self.subTest(file=name):
                verified = self.verify(self.dist / name, pem, authority)
                self.assertEqual(verified.returncode, 0, verified.stdout)
                self.assertEqual(timestamp_problems(verified), [])
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertTrue(os.access(self.dist / program, os.X_OK))
        # The packages hold the signed programs.
        out = self.work / "extracted"
        run(["msiextract", "-C", str(out), str(self.dist / packages["x64"])])
        self.assertEqual({p.name: p.read_bytes() for p in out.rglob("*") if p.is_file()},
                         {p: (self.dist / p).read_bytes() for p in PROGRAMS})
        # The manifests describe the packages as shipped: signed.
        winget_check.check(self.dist / "winget",
                           {arch: self.dist / name for arch, name in packages.items()},
                           URL)


class TestKitTest(Fresh):
    """The test kit: what the installer's suite on Windows takes from it,
    and the same bytes from two builds."""

    def write_kit(self, out, wrapper=()):
        result = run([*wrapper, sys.executable, str(ROOT / "tools" / "test_kit.py"),
                      "--build", str(ARGS.programs), "--out", str(out)],
                     env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1",
                          "PYTHONPATH": str(ROOT / "tests" / "wine")})
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def test_two_builds_give_the_same_bytes(self):
        first = self.write_kit(self.work / "a.zip")
        time.sleep(2.1)
        second = self.write_kit(self.work / "b.zip",
                                wrapper=("faketime", "-f", "+1d"))
        self.assertEqual(first.read_bytes(), second.read_bytes())

    def test_it_holds_the_installer_suite_s_packages_icon_readme_and_licence(self):
        kit = self.write_kit(self.work / "kit.zip")
        with zipfile.ZipFile(kit) as archive:
            names = archive.namelist()
            entry = {name.split("/", 1)[1]: name for name in names}
            def read(name):
                return archive.read(entry[name])
            packages = sorted(name for name in entry
                              if name.startswith("installer-packages/"))
            # One package for each architecture's roles, release 1.2.1's
            # (an x86 package) for both suites; and the per-user ones.
            roles = {**{arch: ("new", "old", "rebuilt", "release") for arch in ARCHES},
                     "user": ("new", "newer")}
            self.assertEqual(sorted(name.rsplit("/", 1)[0] for name in packages),
                             sorted(f"installer-packages/{arch}/{role}"
                                    for arch, kinds in roles.items() for role in kinds))
            self.assertEqual(read("mainicon.ico"), ARGS.icon.read_bytes())
            self.assertEqual(read("README.txt"), USER_README.read_bytes())
            for name in ("variants.json", "variant_list.py"):
                self.assertEqual(read(f"velnok_wine/{name}"),
                                 (ROOT / "variants" / name).read_bytes())
            self.assertEqual(read("LICENSE"), LICENSE.read_bytes())
            # The new packages are those the build makes of the programs.
            built = build_msi(ARGS.programs, self.work / "build")
            for arch in PACKAGES:
                with self.subTest(arch=arch):
                    [new] = [name for name in packages
                             if name.startswith(f"installer-packages/{arch}/new/")]
                    self.assertEqual(read(new), built[arch].read_bytes())


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", type=Path, required=True)
    parser.add_argument("--icon", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.programs, ARGS.icon = ARGS.programs.resolve(), ARGS.icon.resolve()
    ARGS.work = ARGS.work.resolve()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    main()
