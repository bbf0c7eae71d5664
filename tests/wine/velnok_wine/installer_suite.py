"""The installer package under Wine, in a fresh prefix of its own.

Builds the package of the built programs, and an older one (a lower version
holding other files), with installer/build_msi.py; then, with a foreign
program's association of .avi in place: a silent install (files, keys,
Add/Remove Programs), each verb's command run as the shell would run it,
a silent uninstall that leaves the registry and Program Files as they were,
and an upgrade from the older package that leaves one product and the new
files. Prints one line per check and a closing count; exits non-zero when a
check fails.

Run as `python3 -m velnok_wine.installer_suite` with tests/wine on
PYTHONPATH.
"""

import argparse
import hashlib
import subprocess
import sys
import time
from pathlib import Path

from . import constants as K
from . import driver as D
from . import registry_export as R
from .case import player_argv, player_line
from .checks import compare_record
from .install import install
from .prefix import Prefix, WineError
from .suite import print_result

ROOT = Path(__file__).resolve().parents[3]
BUILD_MSI = ROOT / "installer" / "build_msi.py"
OLD_VERSION = "1.1.0"

SOFTWARE = r"HKEY_LOCAL_MACHINE\Software"
USER_SOFTWARE = r"HKEY_CURRENT_USER\Software"
CLASSES = SOFTWARE + r"\Classes"
UNINSTALL = SOFTWARE + r"\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCTS = CLASSES + r"\Installer\Products"
# The Windows Installer's own records of what is installed: the only part
# of the registry that an install and uninstall may leave changed.
BOOKKEEPING = (CLASSES + r"\Installer",
               SOFTWARE + r"\Microsoft\Windows\CurrentVersion\Installer")

PROGRAM_FILES = r"C:\Program Files"
TYPES = ("video", ".mpg", ".mpeg", ".avi", ".wmv", ".asf")
EXTENSIONS = TYPES[1:]
# (verb key, menu text, program it starts)
VERBS = (("Velnok.PlayFullScreen", "Play full screen", "Velnok"),
         ("Velnok.PlayInWindow", "Play in a window", "Velnokw"))
PROG_ID = "Velnok.Video"
FOREIGN_PROG_ID = "OtherPlayer.avi"
# Another program owns .avi before the install, and must afterwards:
# (key below Classes, text of its default value).
FOREIGN = ((".avi", FOREIGN_PROG_ID),
           (rf"{FOREIGN_PROG_ID}\shell\open\command",
            r'"C:\Other Player\play.exe" "%1"'))
CLIP = r"C:\Clips\harbour walk at dusk.avi"


def verb_key(kind, verb):
    return rf"{CLASSES}\SystemFileAssociations\{kind}\shell\{verb}"


def command(program):
    return f'"{K.program_path(program)}" "%1"'


# (key, value name, data): what a complete install holds, besides the
# package's bookkeeping.
INSTALLED = [
    *[(verb_key(kind, verb) + suffix, "", data)
      for kind in TYPES for verb, text, program in VERBS
      for suffix, data in (("", text), (r"\command", command(program)))],
    *[(rf"{CLASSES}\{ext}\OpenWithProgids", PROG_ID, "") for ext in EXTENSIONS],
    *[(SOFTWARE + r"\Velnok\Capabilities\FileAssociations", ext, PROG_ID)
      for ext in EXTENSIONS],
    (rf"{CLASSES}\{PROG_ID}\shell\open\command", "", command("Velnok")),
    (SOFTWARE + r"\Velnok\Capabilities", "ApplicationName", "Velnok"),
    (SOFTWARE + r"\RegisteredApplications", "Velnok",
     r"Software\Velnok\Capabilities"),
    # Offered, never taken: the type's default stays the other program's.
    (CLASSES + r"\.avi", "", FOREIGN_PROG_ID),
]


# ---------------------------------------------------------------- set-up

def build_package(programs, icon, work, version=None):
    command_line = [sys.executable, str(BUILD_MSI), "--programs", str(programs),
                    "--icon", str(icon), "--work", str(work),
                    "--dist", str(work / "dist")]
    if version:
        command_line += ["--version", version]
    result = subprocess.run(command_line, capture_output=True, text=True,
                            check=True)
    return Path(result.stdout.strip())


def version_of(package):
    """The product version that a package's name, Velnok-<version>.msi,
    gives."""
    return package.stem.split("-", 1)[1]


def old_programs(folder, stand_in):
    """Programs of another content for the older package: copies of the
    stand-in player under the programs' names."""
    folder.mkdir(parents=True, exist_ok=True)
    for program in K.PROGRAMS:
        (folder / f"{program}.exe").write_bytes(Path(stand_in).read_bytes())
    return folder


# ---------------------------------------------------------------- looking

class Machine:
    """The prefix as the checks see it: registry exports, files, msiexec."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.exports = 0

    def registry(self):
        """The machine's and the user's software keys, exported: a package
        for the machine must leave the user's alone too."""
        tree = {}
        for root in (SOFTWARE, USER_SOFTWARE):
            self.exports += 1
            path = self.prefix.work / f"export-{self.exports}.reg"
            self.prefix.wine(["regedit", "/E", self.prefix.windows_path(path),
                              root])
            tree.update(R.read(path))
        return tree

    def files(self):
        """Every file and folder under Program Files, with its content's
        hash (None for a folder)."""
        root = self.prefix.unix_path(PROGRAM_FILES)
        return {str(p.relative_to(root)):
                hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file()
                else None for p in sorted(root.rglob("*"))}

    def msiexec(self, action, package):
        self.prefix.wine(["msiexec", action, self.prefix.windows_path(package),
                          "/qn"], timeout=120)

    def program(self, program):
        path = self.prefix.unix_path(K.program_path(program))
        return path.read_bytes() if path.exists() else None


def entries(registry):
    """The Add/Remove Programs entries named Velnok, by product code."""
    depth = UNINSTALL.count("\\") + 1
    return {key.rsplit("\\", 1)[1]: values for key, values in registry.items()
            if key.startswith(UNINSTALL + "\\") and key.count("\\") == depth
            and values.get("DisplayName") == "Velnok"}


def product_icons(registry):
    return [values.get("ProductIcon") for key, values in registry.items()
            if key.startswith(PRODUCTS + "\\")
            and values.get("ProductName") == "Velnok"]


# ---------------------------------------------------------------- checks

def check_keys(registry):
    problems = []
    for key, name, data in INSTALLED:
        got = registry.get(key, {}).get(name)
        if got != data:
            problems.append(f"{key} [{name or '(default)'}] is {got!r}, "
                            f"expected {data!r}")
    return problems


def check_files(machine, programs, what):
    """Both installed programs against those in the folder `programs`."""
    return [f"{K.program_path(p)} is not the {what} program"
            for p in K.PROGRAMS
            if machine.program(p) != (programs / f"{p}.exe").read_bytes()]


def check_entry(registry, machine, version, icon):
    found = entries(registry)
    got = sorted((v.get("DisplayVersion"), v.get("Publisher"))
                 for v in found.values())
    problems = [] if got == [(version, "Velnok")] else [
        f"entries (version, publisher) {got}, expected one: "
        f"{[(version, 'Velnok')]}"]
    icons = product_icons(registry)
    if len(icons) != 1 or icons[0] is None:
        return problems + [f"product icons {icons}, expected one"]
    path = machine.prefix.unix_path(icons[0])
    if not path.exists() or path.read_bytes() != Path(icon).read_bytes():
        problems.append(f"product icon {icons[0]} is not the program's icon")
    return problems


def check_as_before(before, after, files_before, files_after):
    problems = R.differences(before, after, BOOKKEEPING)
    problems += [f"Program Files: {name} added" for name in
                 sorted(files_after.keys() - files_before.keys())]
    problems += [f"Program Files: {name} removed or changed" for name in
                 sorted(files_before.keys()) if name not in files_after
                 or files_after[name] != files_before[name]]
    return problems


def foreign_values():
    return [D.regset(D.Value(rf"HKLM\Software\Classes\{key}", "", K.REG_SZ,
                             D.sz(text))) for key, text in FOREIGN]


def check_foreign(registry):
    problems = []
    for key, text in FOREIGN:
        full = f"{CLASSES}\\{key}"
        got = registry.get(full, {}).get("")
        if got != text:
            problems.append(f"{full} is {got!r}, expected {text!r}")
    return problems


def run_verbs(prefix, registry):
    """Runs each registered verb's command as the shell would: the file name
    in place of %1 (Wine's shell does not look under
    SystemFileAssociations). Yields (label, problems)."""
    runs, lines = [], [D.register_player()]
    for kind in TYPES:
        for verb, _, program in VERBS:
            registered = registry.get(verb_key(kind, verb) + r"\command", {})
            log = rf"{K.LOG_DIR}\verb-{len(runs)}.txt"
            runs.append((kind, verb, program, log, registered.get("")))
            if registered.get("") is not None:
                lines.append(D.run(registered[""].replace("%1", CLIP),
                                   cwd=K.CLIPS,
                                   env={"VELNOK_PLAYER_LOG": log}))
    reports, _ = prefix.script(lines)
    ended = D.split_runs(reports)
    for kind, verb, program, log, registered in runs:
        label = f"verb {verb} on {kind}: starts the player for {CLIP}"
        if registered is None:
            yield label, ["no command registered"]
            continue
        yield label, compare_record(
            D.read_player_log(prefix.unix_path(log)),
            [("command line", "cmdline", player_line(D.ansi(CLIP), program)),
             ("arguments", "argv", player_argv(D.ansi(CLIP), program))])
    statuses = [r.status for r in ended]
    yield "verbs: every run ended, with status 0", (
        [] if statuses == [0] * (len(lines) - 1) else [f"statuses {statuses}"])


# ---------------------------------------------------------------- steps

def install_and_uninstall(machine, package, args, before, files_before):
    machine.msiexec("/i", package)
    installed = machine.registry()
    version = version_of(package)
    yield "install: both programs are the built ones", check_files(
        machine, args.programs, "built")
    yield "install: the verbs, the ProgID and the Default Apps entries", \
        check_keys(installed)
    yield "install: one Add/Remove Programs entry with version, publisher " \
        "and icon", check_entry(installed, machine, version, args.icon)
    yield from run_verbs(machine.prefix, installed)
    machine.msiexec("/x", package)
    after = machine.registry()
    yield "uninstall: the registry and Program Files are as before", \
        check_as_before(before, after, files_before, machine.files())
    yield "uninstall: the other program's .avi association is intact", \
        check_foreign(after)


def upgrade(machine, old, new, args, before, files_before):
    machine.msiexec("/i", old)
    old_version = version_of(old)
    found = sorted(v.get("DisplayVersion")
                   for v in entries(machine.registry()).values())
    yield f"older package: installs as {old_version}", (
        [] if found == [old_version] else [f"entries of versions {found}"])
    machine.msiexec("/i", new)
    upgraded = machine.registry()
    version = version_of(new)
    yield f"upgrade from {old_version}: one product, {version}", \
        check_entry(upgraded, machine, version, args.icon)
    yield f"upgrade from {old_version}: the new programs", check_files(
        machine, args.programs, "new")
    machine.msiexec("/x", new)
    yield "uninstall after the upgrade: all is as before", check_as_before(
        before, machine.registry(), files_before, machine.files())


def checks(prefix, args, packages):
    install(prefix, {K.PLAYER: args.player}, folders=(K.CLIPS, K.LOG_DIR))
    prefix.setup([D.register_player(), *foreign_values()])
    machine = Machine(prefix)
    before, files_before = machine.registry(), machine.files()
    yield from install_and_uninstall(machine, packages["new"], args, before,
                                     files_before)
    yield from upgrade(machine, packages["old"], packages["new"], args,
                       before, files_before)


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, type=Path,
                        help="folder that holds Velnok.exe and Velnokw.exe")
    parser.add_argument("--icon", required=True, type=Path,
                        help="the programs' icon, as the package carries it")
    parser.add_argument("--driver", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--work", required=True, type=Path,
                        help="folder for the packages and the prefix")
    return parser.parse_args()


def main():
    args = arguments()
    started = time.monotonic()
    work = args.work.resolve()
    packages = {
        "new": build_package(args.programs, args.icon, work / "new"),
        "old": build_package(old_programs(work / "old-programs", args.player),
                             args.icon, work / "old", OLD_VERSION),
    }
    passed = failed = 0
    with Prefix(work / "wine", args.driver) as prefix:
        print(f"in a {prefix.describe()}")
        try:
            for label, problems in checks(prefix, args, packages):
                if print_result(label, problems):
                    passed += 1
                else:
                    failed += 1
        except WineError as e:
            print_result("the package's steps ran to the end", [str(e)])
            failed += 1
    print(f"installer suite took {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
