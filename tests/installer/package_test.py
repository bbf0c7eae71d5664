#!/usr/bin/python3
"""Tests of the Windows Installer package and of signing, on the host.

Usage: package_test.py --programs DIR --icon FILE --work DIR

DIR holds the built Velnok.exe and Velnokw.exe. What the package does when
installed is tested under Wine; here: that two builds give the same bytes,
that the package carries the programs' own versions, and that signing works
with a throw-away certificate and keeps its password to itself.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

import pefile

ROOT = Path(__file__).resolve().parents[2]
BUILD_MSI = ROOT / "installer" / "build_msi.py"
SIGN = ROOT / "tools" / "sign.sh"
PROGRAMS = ("Velnok.exe", "Velnokw.exe")
UPGRADE_CODE = "{2FF6244E-4730-4B92-BE4A-D6356F8B66E4}"

ARGS = None  # the command line's settings, for the test classes


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          check=False, **kwargs)


def build_msi(programs, work, version=None, wrapper=()):
    """Builds a package from `programs`; returns its path."""
    command = [*wrapper, sys.executable, str(BUILD_MSI),
               "--programs", str(programs), "--icon", str(ARGS.icon),
               "--work", str(work), "--dist", str(work / "dist")]
    if version:
        command += ["--version", version]
    result = run(command)
    if result.returncode != 0:
        raise AssertionError(f"build_msi failed:\n{result.stderr}")
    return Path(result.stdout.strip())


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
    pe = pefile.PE(str(path))
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = fixed.FileVersionMS, fixed.FileVersionLS
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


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
        self.assertEqual(first.read_bytes(), second.read_bytes())

    def test_versions_are_the_programs_own(self):
        msi = build_msi(ARGS.programs, self.work)
        full = file_version(ARGS.programs / "Velnok.exe")
        product = full.rsplit(".", 1)[0]
        self.assertEqual(msi.name, f"Velnok-{product}.msi")
        self.assertEqual(properties(msi)["ProductVersion"], product)
        files = {row["File"]: row["Version"] for row in table(msi, "File")}
        self.assertEqual(files, {program: file_version(ARGS.programs / program)
                                 for program in PROGRAMS})

    def test_files_are_the_programs(self):
        msi = build_msi(ARGS.programs, self.work)
        out = self.work / "extracted"
        result = run(["msiextract", "-C", str(out), str(msi)])
        self.assertEqual(result.returncode, 0, result.stderr)
        found = {path.name: path.read_bytes()
                 for path in out.rglob("*") if path.is_file()}
        self.assertEqual(found, {program: (ARGS.programs / program).read_bytes()
                                 for program in PROGRAMS})

    def test_versions_share_the_upgrade_code_and_nothing_else(self):
        # An older package must be found and replaced by a newer one: the
        # same upgrade code, but its own product and package codes.
        new = build_msi(ARGS.programs, self.work / "new")
        old = build_msi(ARGS.programs, self.work / "old", version="1.1.0")
        new_props, old_props = properties(new), properties(old)
        self.assertEqual(old_props["ProductVersion"], "1.1.0")
        self.assertEqual((new_props["UpgradeCode"], old_props["UpgradeCode"]),
                         (UPGRADE_CODE, UPGRADE_CODE))
        self.assertNotEqual(new_props["ProductCode"], old_props["ProductCode"])
        self.assertNotEqual(package_code(new), package_code(old))

    def test_any_change_of_input_changes_the_package_code(self):
        base = build_msi(ARGS.programs, self.work / "base")
        changed = copy_programs(self.work / "changed", 1_000_000_000)
        with open(changed / "Velnokw.exe", "ab") as program:
            program.write(b"\0")
        other = build_msi(changed, self.work / "other")
        self.assertNotEqual(package_code(base), package_code(other))


PASSWORD = "throw-away secret 7Qx"


class SigningTest(Fresh):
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
        """Copies of both programs and a package built from them."""
        programs = copy_programs(self.work / "programs", 1_000_000_000)
        msi = build_msi(programs, self.work / "build")
        return [programs / program for program in PROGRAMS] + [msi]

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
