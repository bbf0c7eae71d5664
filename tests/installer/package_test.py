"""Tests of the Windows Installer packages, of signing and of the release,
on the host.

Usage: package_test.py --programs DIR --icon FILE --work DIR

DIR holds the built programs of variants/variants.json. What a package
does when installed is tested under Wine; here: that two builds give the
same bytes, that the packages carry the programs' own versions, that the
x86 and x64 packages differ only where they must, that any changed input
makes a new product, that signing works with a throw-away certificate and
keeps its password to itself, and that `make dist` builds the release
whole or leaves dist/ as it was.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "installer"), str(ROOT / "tests" / "wine")]
import build_msi as B  # noqa: E402
from velnok_wine import installer_packages  # noqa: E402

BUILD_MSI = ROOT / "installer" / "build_msi.py"
RELEASES = installer_packages.RELEASES
SIGN = ROOT / "tools" / "sign.sh"
USER_README = ROOT / "installer" / "README.txt"
# The kit with which the end-to-end suite runs on Windows itself.
TEST_KIT = "velnok-test-kit.zip"
PROGRAMS = tuple(v.file_name for v in B.variants())
ARCHES = ("x86", "x64")
# Component attributes: the key path is a registry value; 64-bit.
REGISTRY_KEY_PATH, WIN64 = 0x4, 0x100
VERSION_MAX_INCLUSIVE = 0x200
# Custom action types: run in the install script; without impersonation.
IN_SCRIPT, NO_IMPERSONATE = 0x400, 0x800

ARGS = None  # the command line's settings, for the test classes


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          check=False, **kwargs)


def build_msi(programs, work, version=None, wrapper=(), arches=ARCHES):
    """Builds the packages of `programs`; returns their paths by
    architecture."""
    command = [*wrapper, sys.executable, str(BUILD_MSI),
               "--programs", str(programs), "--icon", str(ARGS.icon),
               "--work", str(work), "--out", str(work / "out")]
    command += [arg for arch in arches for arg in ("--arch", arch)]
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


def package_code(msi):
    for line in run(["msiinfo", "suminfo", str(msi)]).stdout.splitlines():
        if line.startswith("Revision number (UUID):"):
            return line.split(":", 1)[1].strip()
    raise AssertionError("no package code in the summary")


def file_version(path):
    """A program's four-part file version, as the packages take it."""
    return B.file_version(path)[0]


def product_version():
    return file_version(ARGS.programs / PROGRAMS[0]).rsplit(".", 1)[0]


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
        self.assertEqual(sorted(first), sorted(ARCHES))
        for arch in ARCHES:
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
        # package codes.
        new = build_msi(ARGS.programs, self.work / "new")
        old = build_msi(ARGS.programs, self.work / "old", version="1.1.0")
        packages = [*new.values(), *old.values()]
        self.assertEqual(properties(old["x86"])["ProductVersion"], "1.1.0")
        self.assertEqual({properties(msi)["UpgradeCode"] for msi in packages},
                         {B.UPGRADE_CODE})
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
                self.assertTrue(int(upgrade["Attributes"]) & VERSION_MAX_INCLUSIVE)
                downgrade = rows["WIX_DOWNGRADE_DETECTED"]
                self.assertEqual(downgrade["VersionMin"], version)
                self.assertFalse(int(downgrade["Attributes"]) & 0x100)  # exclusive

    def test_any_change_of_input_makes_a_new_package_and_product(self):
        # A package rebuilt with one program changed, at the same version,
        # must be a new product, or it could not replace the installed one.
        base = build_msi(ARGS.programs, self.work / "base")
        changed = copy_programs(self.work / "changed", 1_000_000_000)
        with open(changed / PROGRAMS[-1], "ab") as program:
            program.write(b"\0")
        other = build_msi(changed, self.work / "other")
        for arch in ARCHES:
            with self.subTest(arch=arch):
                self.assertEqual(properties(base[arch])["ProductVersion"],
                                 properties(other[arch])["ProductVersion"])
                self.assertNotEqual(package_code(base[arch]),
                                    package_code(other[arch]))
                self.assertNotEqual(properties(base[arch])["ProductCode"],
                                    properties(other[arch])["ProductCode"])

    def test_x64_registers_in_the_64_bit_view_and_x86_refuses_64_bit_windows(self):
        packages = build_msi(ARGS.programs, self.work)
        x64_name = packages["x64"].name
        for arch, template, registration, conditions in (
                ("x86", "Intel;1033", REGISTRY_KEY_PATH,
                 {"Installed OR NOT VersionNT64"}),
                ("x64", "x64;1033", REGISTRY_KEY_PATH | WIN64, set())):
            with self.subTest(arch=arch):
                msi = packages[arch]
                summary = run(["msiinfo", "suminfo", str(msi)]).stdout
                self.assertIn(f"Template: {template}\n", summary)
                components = {row["Component"]: row for row in table(msi, "Component")}
                # Only the registration, which holds registry values alone
                # and stands under TARGETDIR, may be 64-bit (ICE80).
                self.assertEqual(
                    {name: (row["Directory_"], int(row["Attributes"]))
                     for name, row in components.items()},
                    {"Registration": ("TARGETDIR", registration),
                     **{f"Program.{p.removesuffix('.exe')}": ("INSTALLDIR", 0)
                        for p in PROGRAMS}})
                launch = {row["Condition"]: row["Description"]
                          for row in table(msi, "LaunchCondition")}
                launch.pop("NOT WIX_DOWNGRADE_DETECTED")
                self.assertEqual(set(launch), conditions)
                for message in launch.values():
                    self.assertIn(x64_name, message)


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


def reuse_problems(releases, version, programs, packages):
    """Where a build reuses a released version with other bytes, or goes
    back below one: `version` is its product version, `programs` its
    programs' paths by file name, `packages` its packages' paths."""
    problems = []
    built = {sha256(path) for path in packages}
    for release in releases:
        released = release["version"]
        if version_key(version) < version_key(released):
            problems.append(f"product version {version} is below release "
                            f"{released}")
        elif version == released and built != set(release["packages"].values()):
            problems.append(f"product version {version} is release "
                            f"{released}'s, with other packages")
        for name, path in programs.items():
            shipped = release["programs"].get(name)
            if shipped is None:
                continue
            ours, theirs = file_version(path), shipped["version"]
            if version_key(ours) < version_key(theirs):
                problems.append(f"{name} {ours} is below release {released}'s "
                                f"{theirs}")
            elif ours == theirs and sha256(path) != shipped["sha256"]:
                problems.append(f"{name} {ours} is release {released}'s file "
                                "version, with other bytes")
    return problems


class ReleaseRulesTest(Fresh):
    """The Windows Installer's rules against what was released: a version
    names one set of bytes, a component GUID one set of resources in one
    folder; and the validation rules the packages once broke."""

    def releases(self):
        return json.loads(RELEASES.read_text(encoding="utf-8"))

    def programs(self):
        return {name: ARGS.programs / name for name in PROGRAMS}

    def test_no_released_version_is_reused_with_other_bytes(self):
        packages = build_msi(ARGS.programs, self.work).values()
        self.assertEqual(reuse_problems(self.releases(), product_version(),
                                        self.programs(), packages), [])

    def test_a_reused_or_lower_version_is_caught(self):
        # Releases made up from the build itself: its own bytes under its
        # versions pass; other bytes under them, or a higher release, fail.
        packages = list(build_msi(ARGS.programs, self.work,
                                  arches=("x86",)).values())
        version, programs = product_version(), self.programs()
        def release(at, bytes_of):
            return {"version": at,
                    "packages": {p.name: bytes_of(p) for p in packages},
                    "programs": {name: {"version": file_version(path),
                                        "sha256": bytes_of(path)}
                                 for name, path in programs.items()}}
        other = "0" * 64
        for what, made_up, count in (
                ("the same bytes", release(version, sha256), 0),
                ("other bytes", release(version, lambda _: other),
                 1 + len(programs)),
                ("a higher release", release("99.0.0", sha256), 1)):
            with self.subTest(what):
                self.assertEqual(len(reuse_problems([made_up], version,
                                                    programs, packages)),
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


class ReadmeTest(unittest.TestCase):
    """The silent-use blocks of both READMEs, which administrators copy
    into batch files (the Wine suite runs the users' one)."""

    @staticmethod
    def silent_lines(text):
        return [line for line in text.splitlines()
                if re.match(r"(rem|msiexec)\b", line)]

    def test_the_blocks_name_the_packages_the_build_makes(self):
        version = product_version()
        names = {f"Velnok-{version}-{arch}.msi" for arch in ARCHES}
        for readme in (USER_README, ROOT / "README.md"):
            with self.subTest(readme=readme.name):
                lines = self.silent_lines(readme.read_text(encoding="utf-8"))
                named = {word for line in lines for word in line.split()
                         if word.endswith(".msi")}
                self.assertEqual(named, names)

    def test_each_comment_is_a_line_of_its_own(self):
        # `rem` is a comment only at the start of a command: after a
        # command, it and the rest of the line are that command's arguments.
        for readme in (USER_README, ROOT / "README.md"):
            with self.subTest(readme=readme.name):
                lines = self.silent_lines(readme.read_text(encoding="utf-8"))
                self.assertTrue(lines)
                self.assertEqual([line for line in lines if not line.startswith("rem")
                                  and " rem " in line], [])
                self.assertEqual(
                    self.silent_lines(USER_README.read_text(encoding="utf-8")),
                    lines)


PASSWORD = "throw-away secret 7Qx"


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
        self.env = {**os.environ, "PATH": f"{shim}:{os.environ['PATH']}"}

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

    def sign(self, *files, password_file=None):
        return run(["bash", str(SIGN), str(self.pfx),
                    str(password_file or self.password_file),
                    *map(str, files)], env=self.env)

    def verify(self, path, cert):
        return run(["osslsigncode", "verify", "-CAfile", str(cert),
                    "-in", str(path)])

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


class DistTest(WithCertificate):
    """`make dist`, run on the programs already built, into a dist folder
    and a staging folder of the test's own."""

    def make_dist(self, password_file):
        env = {k: v for k, v in self.env.items()
               if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        # -o win32: the programs are built; make must not build them again.
        return run(["make", "-C", str(ROOT), "-o", "win32", "dist",
                    f"DIST={self.dist}", f"DIST_STAGE={self.work / 'stage'}",
                    f"MSI_WORK={self.work / 'msi'}", f"SIGN_PFX={self.pfx}",
                    f"SIGN_PASS_FILE={password_file}"], env=env)

    def setUp(self):
        super().setUp()
        self.dist = self.work / "dist"
        self.dist.mkdir()
        (self.dist / "an earlier release.txt").write_text("kept\n")

    def test_a_failed_signing_leaves_dist_as_it_was(self):
        wrong = self.work / "wrong.txt"
        wrong.write_text("not the password\n")
        result = self.make_dist(wrong)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertEqual(sorted(p.name for p in self.dist.iterdir()),
                         ["an earlier release.txt"])

    def test_the_release_is_whole_signed_and_checked(self):
        result = self.make_dist(self.password_file)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        version = product_version()
        packages = [f"Velnok-{version}-{arch}.msi" for arch in ARCHES]
        self.assertEqual(sorted(p.name for p in self.dist.iterdir()),
                         sorted([*PROGRAMS, *packages, "README.txt", TEST_KIT,
                                 "SHA256SUMS"]))
        self.assertEqual((self.dist / "README.txt").read_bytes(),
                         USER_README.read_bytes())
        checked = run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.dist)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertEqual(len(checked.stdout.splitlines()),
                         len(PROGRAMS) + len(packages) + 2)
        # Checked as the README says, with the certificate taken out of the
        # .pfx as PEM.
        pem = self.work / "from-pfx.pem"
        extracted = run(["openssl", "pkcs12", "-in", str(self.pfx), "-nokeys",
                         "-clcerts", "-out", str(pem),
                         "-passin", f"file:{self.password_file}"])
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        for name in [*PROGRAMS, *packages]:
            with self.subTest(file=name):
                verified = self.verify(self.dist / name, pem)
                self.assertEqual(verified.returncode, 0, verified.stdout)
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertTrue(os.access(self.dist / program, os.X_OK))
        # The packages hold the signed programs.
        out = self.work / "extracted"
        run(["msiextract", "-C", str(out), str(self.dist / packages[1])])
        self.assertEqual({p.name: p.read_bytes() for p in out.rglob("*") if p.is_file()},
                         {p: (self.dist / p).read_bytes() for p in PROGRAMS})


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

    def test_it_holds_the_installer_suite_s_packages_icon_and_readme(self):
        kit = self.write_kit(self.work / "kit.zip")
        with zipfile.ZipFile(kit) as archive:
            names = archive.namelist()
            entry = {name.split("/", 1)[1]: name for name in names}
            def read(name):
                return archive.read(entry[name])
            packages = sorted(name for name in entry
                              if name.startswith("installer-packages/"))
            # One package for each architecture's roles, release 1.2.1's
            # (an x86 package) for both suites.
            roles = ("new", "old", "rebuilt", "release")
            self.assertEqual(sorted(name.rsplit("/", 1)[0] for name in packages),
                             sorted(f"installer-packages/{arch}/{role}"
                                    for arch in ARCHES for role in roles))
            self.assertEqual(read("mainicon.ico"), ARGS.icon.read_bytes())
            self.assertEqual(read("README.txt"), USER_README.read_bytes())
            for name in ("variants.json", "variant_list.py"):
                self.assertEqual(read(f"velnok_wine/{name}"),
                                 (ROOT / "variants" / name).read_bytes())
            # The new packages are those the build makes of the programs.
            built = build_msi(ARGS.programs, self.work / "build")
            for arch in ARCHES:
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
