#!/usr/bin/python3
"""The test kit (tools/test_kit.py), as a Windows machine gets it.

  same-bytes   builds the programs and the test tools once more, from
               nothing, in a folder of its own, writes the kit from both
               builds and compares them entry by entry: two clean builds
               must give the same kit.
  standalone   unpacks the kit at the top of the file system, as a kit
               unpacked into C:\\velnok-test-kit stands (its package has no
               repository above it), and from there: both suites' --help,
               whole; a pattern of --only that finds nothing ends with
               status 1; the Unicode group with a program that fails it,
               on a console that takes only code page 1252, as a Windows
               runner's: the failures and the count are printed, not a
               traceback; and the suite itself, in a 64-bit Wine prefix,
               with the kit's own tools, under the claim rule that a
               Windows machine keeps, with its work folder named in Greek,
               as a user's temporary folder may be.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
TEST_KIT = ROOT / "tools" / "test_kit.py"
# The targets whose files the kit holds.
TARGETS = ("Velnok", "Velnokw", "velnok_test_driver", "velnok_stand_in_player",
           "velnok_stand_in_player64", "velnok_stand_in_debugger",
           "velnok_planted_library", "velnok_fault_probe", "main_icon")
SUITES = ("velnok_wine.suite", "velnok_wine.installer_suite")


def harness_env(path=ROOT / "tests" / "wine"):
    return {**os.environ, "PYTHONPATH": str(path),
            "PYTHONDONTWRITEBYTECODE": "1"}


def write_kit(build, out):
    subprocess.run([sys.executable, str(TEST_KIT), "--build", str(build),
                    "--out", str(out)], env=harness_env(), check=True,
                   stdout=subprocess.DEVNULL)
    return out


def entries(kit):
    with zipfile.ZipFile(kit) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def same_bytes(args):
    rebuild = args.work / "rebuild"
    subprocess.run(["cmake", "-S", str(ROOT), "--preset", "win32", "-B",
                    str(rebuild)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(rebuild), "--target", *TARGETS],
                   check=True, stdout=subprocess.DEVNULL)
    first = entries(write_kit(args.build, args.work / "first.zip"))
    second = entries(write_kit(rebuild, args.work / "second.zip"))
    differ = sorted(name for name in first.keys() | second.keys()
                    if first.get(name) != second.get(name))
    for name in differ:
        print(f"FAIL  {name} differs between two clean builds")
    same = (args.work / "first.zip").read_bytes() == \
        (args.work / "second.zip").read_bytes()
    print(f"{'ok  ' if same else 'FAIL'}  the kit: {len(first)} entries, "
          f"{'the same bytes' if same else 'different bytes'} from two "
          "clean builds")
    shutil.rmtree(rebuild, ignore_errors=True)
    return 0 if same and not differ else 1


def unpack_at_top(kit, work):
    """The kit's folder unpacked straight below the file system's root;
    in the work folder where that cannot be written."""
    try:
        top = Path(tempfile.mkdtemp(prefix="velnok-kit-", dir="/"))
    except OSError:
        print("note: / cannot be written; the kit is unpacked in the work "
              "folder instead")
        top = Path(tempfile.mkdtemp(dir=work))
    with zipfile.ZipFile(kit) as archive:
        archive.extractall(top)
    folder = top / "velnok-test-kit"
    # Straight below the root: the folder itself, not one inside it.
    if top.parent == Path("/"):
        shutil.copytree(folder, top, dirs_exist_ok=True)
        shutil.rmtree(folder)
        folder = top
    return folder


class Checks:
    def __init__(self, kit):
        self.kit = kit
        self.failures = 0

    def result(self, ok, what, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'}  {what}")
        if not ok:
            print("      " + detail.strip().replace("\n", "\n      "))
            self.failures += 1

    def run(self, *args, **env):
        return subprocess.run([sys.executable, "-m", *args], cwd=self.kit,
                              env={**harness_env(self.kit), **env},
                              capture_output=True, text=True,
                              encoding="utf-8", errors="replace")

    def help(self, suite):
        """--help: every option with its text, the description whole."""
        done = self.run(suite, "--help")
        text = done.stdout
        description = text.split("\n\n")[1] if "\n\n" in text else ""
        lines = text.splitlines() + [""]
        # An option's text is on its line after two blanks, or on the next,
        # indented further.
        bare = [line.strip() for line, after in zip(lines, lines[1:])
                if line.startswith("  -") and "  " not in line.strip()
                and not (after.startswith(" " * 8)
                         and not after.strip().startswith("-"))]
        self.result(done.returncode == 0 and description.rstrip().endswith(".")
                    and not bare, f"{suite} --help: whole, every option "
                    "explained", text + done.stderr)

    def no_match(self, work):
        done = self.run("velnok_wine.suite", "--programs", ".",
                        *self.tools(), "--work", str(work / "no-match"),
                        "--only", "no case is called this")
        self.result(done.returncode == 1, "--only finding no case ends with "
                    "status 1", done.stdout + done.stderr)

    def tools(self):
        return ["--driver", "velnok_test_driver.exe",
                "--player", "velnok_stand_in_player.exe",
                "--player64", "velnok_stand_in_player64.exe",
                "--probe", "velnok_fault_probe.exe",
                "--debugger", "velnok_stand_in_debugger.exe",
                "--planted", "velnok_planted_library.dll"]

    def cp1252_console(self, work):
        """Velnokw.exe in Velnok.exe's place fails the Unicode cases, whose
        failures print letters that code page 1252 cannot hold."""
        swapped = work / "swapped-programs"
        swapped.mkdir()
        shutil.copyfile(self.kit / "Velnokw.exe", swapped / "Velnok.exe")
        shutil.copyfile(self.kit / "Velnokw.exe", swapped / "Velnokw.exe")
        done = self.run("velnok_wine.suite", "--programs", str(swapped),
                        *self.tools(), "--arch", "win32", "--only",
                        "^unicode:", "--work", str(work / "cp1252"),
                        PYTHONIOENCODING="cp1252:strict")
        count = re.search(r"^(\d+) passed, ([1-9]\d*) failed", done.stdout,
                          re.M)
        self.result(done.returncode == 1 and count is not None
                    and "Traceback" not in done.stderr
                    and "\\u0395" in done.stdout,
                    "failing Unicode cases on a cp1252 console: each failure "
                    "and the count printed, the letters escaped",
                    done.stdout + done.stderr)

    def suite(self, work):
        done = self.run("velnok_wine.suite", "--programs", ".", *self.tools(),
                        "--arch", "win64", "--windows-version", "win10",
                        "--work", str(work / "suite Χρήστης"))
        print(done.stdout, end="")
        self.result(done.returncode == 0, "the kit's suite, from the kit's "
                    "folder, in a 64-bit Wine prefix", done.stderr)


def standalone(args):
    kit = write_kit(args.build, args.work / "kit.zip")
    folder = unpack_at_top(kit, args.work)
    try:
        checks = Checks(folder)
        for suite in SUITES:
            checks.help(suite)
        checks.no_match(args.work)
        checks.cp1252_console(args.work)
        checks.suite(args.work)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if checks.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("check", choices=("same-bytes", "standalone"))
    parser.add_argument("--build", type=Path, required=True,
                        help="the Windows build's folder")
    parser.add_argument("--work", type=Path, required=True)
    args = parser.parse_args()
    args.build, args.work = args.build.resolve(), args.work.resolve()
    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    return {"same-bytes": same_bytes, "standalone": standalone}[args.check](args)


if __name__ == "__main__":
    sys.exit(main())
