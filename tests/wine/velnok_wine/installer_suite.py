"""The installer packages in a fresh Wine prefix of their own, or on the
Windows machine the suite runs on.

In a 32-bit prefix (or on 32-bit Windows) the x86 package, in a 64-bit one
(or on 64-bit Windows) the x64 package (the programs under WoW64, in
Program Files (x86)). Takes the packages from a folder that
installer_packages.py wrote (--packages; the test kit holds one), or
builds them first with installer/build_msi.py, which needs Debian's wixl:
the package of the built programs, an older one (a lower version holding
other files) and a rebuilt one (the same version, one program changed).
Then, with a foreign program's association of .avi in place: a silent
install (files, keys, Add/Remove Programs), each verb's command run as the
shell would run it, a silent uninstall that leaves the registry (both
views) and Program Files as they were, an upgrade from the older package
and the rebuilt package's replacing of the installed one, each leaving one
product, the users' README's silent-use block run as a batch file, and
release 1.2.1's own x86 package, whose programs have the same file
versions and other bytes: the package replaces an install of it, new
bytes and all, and it is refused over the package's install, leaving
that as it was. On a 64-bit system besides: the registration lands in
the 64-bit view only, and the x86 package is refused with its message.
Then the per-user package, in every system: an install into the profile's
AppData\Local\Programs\Velnok (as its Shell Folders name it) with its
keys under HKCU and the verbs run, HKLM's classes and RegisteredApplications
and Program Files left byte for byte; its refusal to install for all
users (ALLUSERS=1), with its message; an upgrade to a higher version; an
install beside the per-machine one, each removed without the other; the
README's per-user block; and after each uninstall no file, folder or key
of it left. Prints one line per
check and a closing count; exits non-zero when a check fails.

Run as `python3 -m velnok_wine.installer_suite` with tests/wine on
PYTHONPATH (with the test kit: from its folder, which holds the package,
the packages and the icon).
"""

import hashlib
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

from . import built_tools
from . import constants as K
from . import driver as D
from . import installer_packages as P
from . import options
from . import registry_export as R
from .case import player_argv, player_line
from .checks import compare_record
from .install import install
from .installer_packages import OLD_VERSION, version_of
from .machine import MachineError, machine_for
from .suite import print_result

# The users' README in the repository (the test kit has its own copy).
USER_README = built_tools.ROOT / "installer" / "README.txt" \
    if built_tools.ROOT else None
# The package's architecture on each system.
PACKAGE_ARCH = {"win32": "x86", "win64": "x64"}

SOFTWARE = r"HKEY_LOCAL_MACHINE\Software"
WOW64_NODE = SOFTWARE + r"\Wow6432Node"
USER_SOFTWARE = r"HKEY_CURRENT_USER\Software"
CLASSES = SOFTWARE + r"\Classes"
UNINSTALL_PATH = r"Microsoft\Windows\CurrentVersion\Uninstall"
# Where an entry of Add/Remove Programs may stand: 32-bit installers on a
# 64-bit system write theirs in the 32-bit view.
UNINSTALL = (rf"{SOFTWARE}\{UNINSTALL_PATH}", rf"{WOW64_NODE}\{UNINSTALL_PATH}")
PRODUCTS = (CLASSES + r"\Installer\Products",
            CLASSES + r"\Wow6432Node\Installer\Products")
USER_CLASSES = USER_SOFTWARE + r"\Classes"
# Where a per-user product's entry may stand: Wine writes it among the
# machine's, Windows may write it among the user's.
USER_UNINSTALL = rf"{USER_SOFTWARE}\{UNINSTALL_PATH}"
ALL_UNINSTALL = (*UNINSTALL, USER_UNINSTALL)
# The Windows Installer's records of the products installed per user.
USER_PRODUCTS = USER_SOFTWARE + r"\Microsoft\Installer\Products"
# Where the profile's folders are, as the shell resolves them.
SHELL_FOLDERS = (USER_SOFTWARE +
                 r"\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders")
# The Windows Installer's own records of what is installed: the only part
# of the registry that an install and uninstall may leave changed.
BOOKKEEPING = (CLASSES + r"\Installer", CLASSES + r"\Wow6432Node\Installer",
               SOFTWARE + r"\Microsoft\Windows\CurrentVersion\Installer",
               WOW64_NODE + r"\Microsoft\Windows\CurrentVersion\Installer",
               USER_SOFTWARE + r"\Microsoft\Installer")
# What a per-user install must leave as it was, byte for byte: the
# machine's classes and its list of registered applications. Wine runs
# everything as an administrator, so a stray write there would succeed;
# only this snapshot catches it.
MACHINE_KEYS = (CLASSES, SOFTWARE + r"\RegisteredApplications")
MACHINE_KEYS_WOW64 = (*MACHINE_KEYS, WOW64_NODE + r"\RegisteredApplications")

PROGRAM_FOLDERS = (r"C:\Program Files", r"C:\Program Files (x86)")
TYPES = ("video", ".mpg", ".mpeg", ".avi", ".wmv", ".asf")
EXTENSIONS = TYPES[1:]
PROG_ID = "Velnok.Video"
FOREIGN_PROG_ID = "OtherPlayer.avi"
# Another program owns .avi before the install, and must afterwards:
# (key below Classes, text of its default value).
FOREIGN = ((".avi", FOREIGN_PROG_ID),
           (rf"{FOREIGN_PROG_ID}\shell\open\command",
            r'"C:\Other Player\play.exe" "%1"'))
CLIP = r"C:\Clips\harbour walk at dusk.avi"
# The keys below Classes that the package, or the products' records, use.
CLASS_KEYS = ("SystemFileAssociations", *EXTENSIONS, PROG_ID, FOREIGN_PROG_ID,
              r"Installer\Products")
# Where under HKCU\Software the package's names would stand.
USER_KEYS = ("Velnok", "RegisteredApplications",
             *(rf"Classes\{key}" for key in CLASS_KEYS[:-1]))
# The longest the README's silent-use block may take, in seconds: three
# installs and uninstalls, which a Windows machine may take minutes over.
SILENT_USE_SECONDS = 600
# The longest one install or uninstall may take, in seconds: a cold
# machine's first one takes long (at least 120 s is what a CI runner needs).
MSIEXEC_SECONDS = 300
# msiexec's exit statuses: another install is running (waited out and
# tried again, within the limit), and success that asks for a restart.
ERROR_INSTALL_ALREADY_RUNNING = 1618
SUCCESS_STATUSES = (0, 3010, 1641)
RETRY_SECONDS = 5
# Wine's caption of a message that ends an install.
INSTALL_FAILED = b"Install Failed"
ERROR_INSTALL_FAILURE = 1603


def verb_key(kind, verb, classes=CLASSES):
    return rf"{classes}\SystemFileAssociations\{kind}\shell\{verb}"


def installed_keys(install_dir, software=SOFTWARE):
    """(key, value name, data): what a complete install holds, besides the
    package's bookkeeping, below `software` (HKLM's, or the user's for the
    per-user package)."""
    def path(program):
        return f'"{install_dir}\\{program}.exe"'
    classes = software + r"\Classes"
    verbs = [(verb_key(kind, verb, classes) + suffix, name, data)
             for kind in TYPES for verb, text, program in K.VERBS
             for suffix, name, data in (
                 ("", "", text), ("", "Icon", f"{path(program)},0"),
                 ("", "MultiSelectModel", "Single"),
                 (r"\command", "", f'{path(program)} "%1"'))]
    main = K.PROGRAMS[0]
    return [
        *verbs,
        *[(rf"{classes}\{ext}\OpenWithProgids", PROG_ID, "") for ext in EXTENSIONS],
        *[(software + r"\Velnok\Capabilities\FileAssociations", ext, PROG_ID)
          for ext in EXTENSIONS],
        (rf"{classes}\{PROG_ID}\shell\open\command", "", f'{path(main)} "%1"'),
        (rf"{classes}\{PROG_ID}\DefaultIcon", "", f"{path(main)},0"),
        (software + r"\Velnok\Capabilities", "ApplicationName", "Velnok"),
        (software + r"\RegisteredApplications", "Velnok",
         r"Software\Velnok\Capabilities"),
        # Offered, never taken: the type's default stays the other program's.
        (CLASSES + r"\.avi", "", FOREIGN_PROG_ID),
    ]


# ---------------------------------------------------------------- set-up

def silent_block(readme, arch):
    """The lines of the users' README's silent-use block for packages of
    `arch`: the run of `rem` and `msiexec` lines that names them."""
    blocks, current = [], []
    for line in readme.read_text(encoding="utf-8").splitlines():
        if re.match(r"(rem|msiexec)\b", line):
            current.append(line)
        elif current:
            blocks.append(current)
            current = []
    return next(block for block in blocks + [current]
                if any(f"-{arch}.msi" in line
                       for line in block))


# ---------------------------------------------------------------- looking

class Inspector:
    """The machine as the checks see it: registry exports, files, msiexec.
    With `whole_folders`, every file in both Program Files folders is
    compared; without (on Windows, where they hold the machine's own
    programs, gigabytes of them, that update themselves), the names at
    their top and everything in a Velnok folder there."""

    def __init__(self, machine, whole_folders=True):
        self.machine = machine
        self.whole_folders = whole_folders
        self.exports = 0
        self.install_dir = K.INSTALL_DIR_WOW64 if machine.wow64 else K.INSTALL_DIR
        self.user_dir = self.profile_folder("Local AppData") + r"\Programs\Velnok"

    def profile_folder(self, name):
        """A folder of the user's profile, as the machine's own Shell
        Folders give it: never assumed. Read from an export, which is
        written in UTF-16, so that a user name in any script survives
        (`reg query` writes in the console's code page)."""
        path, = self.export([SHELL_FOLDERS], [])
        folders = key_values(R.read(path), SHELL_FOLDERS) if path.exists() else {}
        if name not in folders:
            raise MachineError(f"no {name!r} among the Shell Folders")
        return folders[name].rstrip("\\")

    def registry(self):
        """The parts of the registry that the package writes or could
        write, exported: every key below HKLM\\Software but the system's
        Classes and Microsoft trees, which take seconds to export whole, and
        of those the video types, the ProgIDs, the products' records and the
        Add/Remove Programs entries; on a 64-bit system in both views. And
        of the user's software keys those where the package's own names
        would stand if it wrote them per user: a package for the machine
        must leave them alone too (the rest of them changes all the time,
        Explorer's and every other program's)."""
        wow64 = self.machine.wow64
        view = ["/reg:64"] if wow64 else []
        roots = [rf"{USER_SOFTWARE}\{key}" for key in USER_KEYS]
        roots += [USER_UNINSTALL, USER_PRODUCTS]
        for software in (SOFTWARE, WOW64_NODE) if wow64 else (SOFTWARE,):
            skipped = {f"{software}\\Classes".lower(),
                       f"{software}\\Microsoft".lower(), WOW64_NODE.lower()}
            roots += [key for key in self.subkeys(software, view)
                      if key.lower() not in skipped]
            roots.append(rf"{software}\{UNINSTALL_PATH}")
        for classes in (CLASSES, CLASSES + r"\Wow6432Node") if wow64 else (CLASSES,):
            roots += [rf"{classes}\{key}" for key in CLASS_KEYS]
        tree = {}
        for root, path in zip(roots, self.export(roots, view)):
            if path.exists():
                tree.update(named_as(R.read(path), root))
        return tree

    def export(self, keys, view, timeout=60):
        """`reg export`s each of `keys` into a file of its own, each export
        a run of the driver's with `timeout` seconds, all in one driver
        process; returns the files' paths, in order (a key that is not
        there is no failure: its file is just not written). The paths reach
        reg as Unicode, whatever script the work folder is named in."""
        self.exports += 1
        folder = self.machine.work / f"export-{self.exports}"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        paths = [folder / f"{i}.reg" for i in range(len(keys))]
        self.machine.execute_each(
            [["reg", "export", key, self.machine.windows_path(path), "/y", *view]
             for key, path in zip(keys, paths)], timeout)
        return paths

    def subkeys(self, key, view):
        """The keys right below `key` (which has some: HKLM\\Software),
        as `reg query` lists them."""
        listed = self.machine.run(["reg", "query", key, *view]).stdout
        prefix = key.lower() + "\\"
        found = [key + line[len(key):]
                 for line in listed.decode("latin-1").splitlines()
                 if line.lower().startswith(prefix) and "\\" not in line[len(prefix):]]
        if not found:
            raise MachineError(f"reg query {key} listed no keys: "
                               f"{listed[:200]!r}")
        return found

    def files(self):
        """Every file and folder under both Program Files folders, with its
        content's hash (None for a folder); or else the names at their top
        (each as if a folder) and what is in their Velnok folders."""
        found = {}
        for folder in PROGRAM_FOLDERS:
            root = self.machine.host_path(folder)
            inside = root.rglob("*") if self.whole_folders else \
                (root / "Velnok").rglob("*")
            found.update({str(p.relative_to(root.parent)):
                          hashlib.sha256(p.read_bytes()).hexdigest()
                          if p.is_file() else None
                          for p in sorted(inside)})
            if not self.whole_folders:
                found.update({str(p.relative_to(root.parent)): None
                              for p in sorted(root.glob("*"))})
        return found

    def machine_keys(self):
        """MACHINE_KEYS (in both views on a 64-bit system) as `reg export`
        writes them, by key: the file's bytes, or None for a key that is not
        there."""
        keys = MACHINE_KEYS_WOW64 if self.machine.wow64 else MACHINE_KEYS
        view = ["/reg:64"] if self.machine.wow64 else []
        # The whole of the machine's classes: minutes on a Windows machine.
        paths = self.export(keys, view, timeout=MSIEXEC_SECONDS)
        return {key: path.read_bytes() if path.exists() else None
                for key, path in zip(keys, paths)}

    def msiexec(self, action, package, *options):
        """One install or uninstall, which must succeed (a restart asked
        for counts as success)."""
        command = ["msiexec", action, self.machine.windows_path(package),
                   "/qn", *options]
        status = msiexec_status(
            lambda limit: self.machine.execute(command, limit).returncode)
        if status not in SUCCESS_STATUSES:
            raise MachineError(f"{' '.join(command)}: exit {status}")

    def program(self, program, install_dir=None):
        path = self.machine.host_path(f"{install_dir or self.install_dir}\\{program}.exe")
        return path.read_bytes() if path.exists() else None


def msiexec_status(run, limit=MSIEXEC_SECONDS):
    """The exit status of one msiexec call, `run(seconds)`; while another
    install is running (1618), it is waited out and tried again, all
    within `limit` seconds."""
    deadline = time.monotonic() + limit
    while True:
        status = run(max(1, int(deadline - time.monotonic())))
        if status != ERROR_INSTALL_ALREADY_RUNNING or \
                time.monotonic() + RETRY_SECONDS >= deadline:
            return status
        time.sleep(RETRY_SECONDS)


def named_as(tree, root):
    """An exported tree with the part of each key's name that `root`
    names spelt as there: Windows spells the keys it exports as they were
    made (HKEY_LOCAL_MACHINE\\SOFTWARE), and a key's name is compared in
    any case of letters."""
    size = len(root)
    return {root + key[size:] if key[:size].lower() == root.lower() else key:
            values for key, values in tree.items()}


def key_values(registry, key):
    """A key's values by its name, matched in any case of letters, as
    Windows matches key names ({} for a key that is not there)."""
    if key in registry:
        return registry[key]
    wanted = key.lower()
    return next((values for name, values in registry.items()
                 if name.lower() == wanted), {})


def below(key, *parents):
    """Whether a key lies below one of `parents`, in any case of letters."""
    return key.lower().startswith(tuple(p.lower() + "\\" for p in parents))


def entries(registry, places=UNINSTALL):
    """The Add/Remove Programs entries named Velnok, in either view (or in
    `places`), by product code."""
    found = {}
    for uninstall in places:
        depth = uninstall.count("\\") + 1
        found.update({key.rsplit("\\", 1)[1]: values
                      for key, values in registry.items()
                      if below(key, uninstall)
                      and key.count("\\") == depth
                      and values.get("DisplayName") == "Velnok"})
    return found


def product_icons(registry):
    return [values.get("ProductIcon") for key, values in registry.items()
            if below(key, *PRODUCTS) and values.get("ProductName") == "Velnok"]


# ---------------------------------------------------------------- checks

def check_keys(registry, install_dir, software=SOFTWARE):
    problems = []
    for key, name, data in installed_keys(install_dir, software):
        got = key_values(registry, key).get(name)
        if got != data:
            problems.append(f"{key} [{name or '(default)'}] is {got!r}, "
                            f"expected {data!r}")
    return problems


def check_64_bit_view_only(registry):
    """Nothing of the package in the 32-bit view: Default Apps and the
    Settings app, 64-bit programs, read the 64-bit one."""
    problems = [f"{key} is in the 32-bit view" for key in sorted(registry)
                if below(key, WOW64_NODE, CLASSES + r"\Wow6432Node")
                and "velnok" in key.lower()]
    registered = key_values(registry, WOW64_NODE + r"\RegisteredApplications")
    if "Velnok" in registered:
        problems.append("RegisteredApplications names Velnok in the 32-bit view")
    return problems


def check_files(inspector, programs, what, install_dir=None):
    """The installed programs against those in the folder `programs`."""
    install_dir = install_dir or inspector.install_dir
    return [f"{install_dir}\\{p}.exe is not the {what} program"
            for p in K.PROGRAMS
            if inspector.program(p, install_dir) != (programs / f"{p}.exe").read_bytes()]


def entry_rows(registry, places=ALL_UNINSTALL):
    """(version, publisher, location) of every entry named Velnok in
    `places`: by default per machine or per user, wherever it stands."""
    return sorted((v.get("DisplayVersion"), v.get("Publisher"),
                   v.get("InstallLocation"))
                  for v in entries(registry, places).values())


def entry_problems(got, want, icons, machine, icon):
    """The entries (version, publisher, location) against those wanted,
    and the one product icon against the programs' icon."""
    problems = [] if got == want else [
        f"entries (version, publisher, location) {got}, expected {want}"]
    if len(icons) != 1 or icons[0] is None:
        return problems + [f"product icons {icons}, expected one"]
    path = machine.host_path(icons[0])
    if not path.exists() or path.read_bytes() != Path(icon).read_bytes():
        problems.append(f"product icon {icons[0]} is not the program's icon")
    return problems


def check_user_entry(registry, inspector, version, icon):
    """One product per user, of this version, with its publisher, its
    location in the profile and its icon; and no other entry."""
    icons = [values.get("ProductIcon") for key, values in registry.items()
             if below(key, USER_PRODUCTS)
             and key.count("\\") == USER_PRODUCTS.count("\\") + 1
             and values.get("ProductName") == "Velnok"]
    return entry_problems(entry_rows(registry),
                          [(version, "Velnok", inspector.user_dir + "\\")],
                          icons, inspector.machine, icon)


def check_machine_keys(before, after):
    """MACHINE_KEYS byte for byte as before; where not, what changed."""
    problems = []
    for key, data in before.items():
        if after.get(key) == data:
            continue
        if data is None or after.get(key) is None:
            problems.append(f"{key}: {'added' if data is None else 'removed'}")
            continue
        changes = R.differences(R.parse(data.decode("utf-16")),
                                R.parse(after[key].decode("utf-16")))
        problems.append(f"{key} changed: {changes[:5] or 'in its bytes'}")
    return problems


def check_files_as_before(files_before, files_after):
    problems = [f"Program Files: {name} added" for name in
                sorted(files_after.keys() - files_before.keys())]
    problems += [f"Program Files: {name} removed or changed" for name in
                 sorted(files_before.keys()) if name not in files_after
                 or files_after[name] != files_before[name]]
    return problems


def check_entry(registry, inspector, version, icon):
    """One product, of this version, with its publisher, install location
    and icon."""
    return entry_problems(entry_rows(registry, UNINSTALL),
                          [(version, "Velnok", inspector.install_dir + "\\")],
                          product_icons(registry), inspector.machine, icon)


def check_as_before(before, after, files_before, files_after):
    return (R.differences(before, after, BOOKKEEPING)
            + check_files_as_before(files_before, files_after))


def check_refusal(ended, text, caption_known):
    """One run that ended with ERROR_INSTALL_FAILURE and showed the box of
    `text` once (with Wine's caption when `caption_known`)."""
    if len(ended) != 1:
        return [f"{len(ended)} runs reported, expected one: {ended}"]
    run = ended[0]
    found = [caption for caption, got in run.boxes if got == text]
    problems = []
    if len(found) != 1:
        problems.append(f"the refusal {text!r} shown {len(found)} times; "
                        f"boxes {run.boxes}")
    elif caption_known and found[0] != INSTALL_FAILED:
        problems.append(f"the refusal's caption {found[0]!r}, expected "
                        f"{INSTALL_FAILED!r}")
    if run.status != ERROR_INSTALL_FAILURE:
        problems.append(f"exit status {run.status}, expected "
                        f"{ERROR_INSTALL_FAILURE}")
    return problems


def log_text(path):
    """An install log: Wine writes it in one byte per character, Windows
    may write it in UTF-16."""
    data = path.read_bytes()
    if data.startswith(b"\xff\xfe"):
        return data[2:].decode("utf-16-le", "replace")
    return data.decode("latin-1")


def foreign_values():
    return [D.regset(D.Value(rf"HKLM\Software\Classes\{key}", "", K.REG_SZ,
                             D.sz(text))) for key, text in FOREIGN]


def check_foreign(registry):
    problems = []
    for key, text in FOREIGN:
        full = f"{CLASSES}\\{key}"
        got = key_values(registry, full).get("")
        if got != text:
            problems.append(f"{full} is {got!r}, expected {text!r}")
    return problems


def run_verbs(machine, registry, classes=CLASSES, what=""):
    """Runs each verb's command registered under `classes` as the shell
    would: the file name in place of %1 (Wine's shell does not look under
    SystemFileAssociations). Yields (label, problems), each label after
    `what`; the player logs of the machine's verbs and the user's are
    named apart."""
    tag = "machine" if classes == CLASSES else "user"
    runs, lines = [], [D.register_player()]
    for kind in TYPES:
        for verb, _, program in K.VERBS:
            registered = key_values(registry, verb_key(kind, verb, classes) + r"\command")
            log = rf"{K.LOG_DIR}\verb-{tag}-{len(runs)}.txt"
            runs.append((kind, verb, program, log, registered.get("")))
            if registered.get("") is not None:
                lines.append(D.run(registered[""].replace("%1", CLIP),
                                   cwd=K.CLIPS,
                                   env={"VELNOK_PLAYER_LOG": log}))
    reports, _ = machine.script(lines)
    ended = D.split_runs(reports)
    for kind, verb, program, log, registered in runs:
        label = f"{what}verb {verb} on {kind}: starts the player for {CLIP}"
        if registered is None:
            yield label, ["no command registered"]
            continue
        yield label, compare_record(
            D.read_player_log(machine.host_path(log)),
            [("command line", "cmdline", player_line(D.ansi(CLIP), program)),
             ("arguments", "argv", player_argv(D.ansi(CLIP), program))])
    statuses = [r.status for r in ended]
    yield f"{what}verbs: every run ended, with status 0", (
        [] if statuses == [0] * (len(lines) - 1) else [f"statuses {statuses}"])


# ---------------------------------------------------------------- steps

class Steps:
    """The steps on one machine, each yielding (label, problems), with the
    machine's state before the first install to compare with."""

    def __init__(self, inspector, args, packages):
        self.inspector = inspector
        self.args = args
        self.packages = packages
        self.before = inspector.registry()
        self.files_before = inspector.files()
        self.now = self.before
        # Whether the profile's Programs folder was there before the
        # per-user package: it must be there after only if it was.
        self.user_programs_there = inspector.machine.host_path(
            inspector.user_dir).parent.exists()

    def as_before(self, what):
        """The check that all is as before the first install; keeps the
        registry it read in self.now."""
        self.now = self.inspector.registry()
        return (f"{what}: the registry and Program Files are as before",
                check_as_before(self.before, self.now, self.files_before,
                                self.inspector.files()))

    def install_and_uninstall(self):
        inspector, package = self.inspector, self.packages["new"]
        inspector.msiexec("/i", package)
        installed = inspector.registry()
        yield f"install: the programs are the built ones, in {inspector.install_dir}", \
            check_files(inspector, self.args.programs, "built")
        yield "install: the verbs, the ProgID and the Default Apps entries", \
            check_keys(installed, inspector.install_dir)
        if inspector.machine.wow64:
            yield "install: Capabilities and RegisteredApplications in the " \
                "64-bit view, nothing in Wow6432Node", check_64_bit_view_only(installed)
        yield "install: one Add/Remove Programs entry with version, " \
            "publisher, location and icon", check_entry(
                installed, inspector, version_of(package), self.args.icon)
        yield from run_verbs(inspector.machine, installed)
        inspector.msiexec("/x", package)
        yield self.as_before("uninstall")
        yield "uninstall: the other program's .avi association is intact", \
            check_foreign(self.now)

    def replace(self, first, what, programs):
        """Installs `first`, then the new package over it; the new must be
        the one product, its programs in place."""
        inspector, new = self.inspector, self.packages["new"]
        inspector.msiexec("/i", first)
        found = sorted(v.get("DisplayVersion")
                       for v in entries(inspector.registry()).values())
        yield f"{what}: installs as {version_of(first)}", (
            [] if found == [version_of(first)] else [f"entries of versions {found}"])
        inspector.msiexec("/i", new)
        replaced = inspector.registry()
        yield f"{what}, then the package: one product, {version_of(new)}", \
            check_entry(replaced, inspector, version_of(new), self.args.icon)
        yield f"{what}, then the package: its programs", check_files(
            inspector, programs, "package's")
        if inspector.machine.wow64:
            yield f"{what}, then the package: the keys in the 64-bit view " \
                "only", check_keys(replaced, inspector.install_dir) + \
                check_64_bit_view_only(replaced)
        inspector.msiexec("/x", new)
        yield self.as_before(f"uninstall after {what}")

    def upgrade(self):
        yield from self.replace(self.packages["old"], f"an install of {OLD_VERSION}",
                                self.args.programs)

    def rebuilt(self):
        """A package rebuilt at the same version with one program changed
        replaces the installed one."""
        inspector = self.inspector
        inspector.msiexec("/i", self.packages["new"])
        inspector.msiexec("/i", self.packages["rebuilt"])
        replaced = inspector.registry()
        yield "rebuilt at the same version: one product", check_entry(
            replaced, inspector, version_of(self.packages["rebuilt"]), self.args.icon)
        yield "rebuilt at the same version: the changed program is installed", \
            check_files(inspector, P.rebuilt_programs(
                self.args.work / "rebuilt-programs", self.args.programs),
                "rebuilt")
        inspector.msiexec("/x", self.packages["rebuilt"])
        yield self.as_before("uninstall of the rebuilt package")

    def silent_use(self, role="new", suffix=None, what="silent use"):
        """The README's block for the package of `role` (the one that names
        -`suffix`.msi, by default the architecture's), as written, in a
        batch file beside the package: install, install with a log,
        uninstall."""
        package = self.packages[role]
        folder = self.args.work / what.replace(" ", "-")
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        shutil.copyfile(package, folder / package.name)
        block = silent_block(self.args.readme, suffix or PACKAGE_ARCH[self.args.arch])
        (folder / "silent.bat").write_bytes("".join(
            f"{line}\r\n" for line in block).encode("ascii"))
        reports, _ = self.inspector.machine.script([D.run(
            "cmd /c silent.bat > silent-output.txt 2>&1",
            cwd=self.inspector.machine.windows_path(folder),
            timeout=SILENT_USE_SECONDS, wide=True)])
        ended = D.split_runs(reports)
        log = folder / "install.log"
        text = log_text(log) if log.exists() else ""
        problems = [] if [r.status for r in ended] == [0] else [
            f"the batch ended with {[r.status for r in ended]}"]
        if not re.search(r"Action ended [^\n]*: INSTALL\. Return value 1\.", text):
            problems.append("install.log shows no successful install")
        yield f"{what}: the README's block runs as written ({len(block)} lines)", \
            problems
        yield self.as_before(what)

    def refused(self):
        """The x86 package on 64-bit Windows: its message, and nothing
        installed. The message is found by its text among whatever boxes
        show (Windows' /qb may show its progress too); its caption is
        compared under Wine only (Windows gives the box another)."""
        x86, x64 = self.packages["x86"], self.packages["new"]
        text = (b"This package is for 32-bit Windows. On 64-bit Windows, "
                b"install " + x64.name.encode() + b" instead.")
        yield from self.refusal(x86, "", text, "x86 package: refused, with its "
                                "message naming the x64 package", "refused x86 package")

    def refusal(self, package, options, text, label, what):
        """An install of `package` (with msiexec `options`) that its launch
        condition refuses with the message `text`, leaving all as before."""
        reports, _ = self.inspector.machine.script([D.run(
            f'msiexec /i "{self.inspector.machine.windows_path(package)}" /qb{options}',
            timeout=MSIEXEC_SECONDS, wide=True)])
        yield label, check_refusal(D.split_runs(reports), text,
                                   not self.args.on_windows)
        yield self.as_before(what)

    def user_refuses_all_users(self):
        """The per-user package asked to install for all users: its
        message, naming the per-machine package, and nothing installed."""
        user = self.packages["user"]
        x64 = f"Velnok-{version_of(user)}-x64.msi"
        text = (b"This package installs Velnok for the current user only. To "
                b"install Velnok for all users of this machine, install "
                + x64.encode() + b" (or the x86 package on 32-bit Windows) instead.")
        what = "per-user package with ALLUSERS=1"
        yield from self.refusal(user, " ALLUSERS=1", text, f"{what}: refused, with "
                                "its message naming the per-machine package", what)
        yield self.user_folders_gone(what)

    def release_then_current(self):
        """Release 1.2.1's package holds programs of the same file versions
        as the package's, with other bytes: the package's must replace
        them, which the Windows Installer's file rules do only when the old
        product is removed before the new files go in."""
        yield from self.replace(self.packages["release"],
                                "an x86 install of release 1.2.1 (the same "
                                "file versions, other bytes)",
                                self.args.programs)

    def current_then_release(self):
        """The last release's own package over the current install: refused
        as older (its downgrade rule sees the newer version), the install
        left whole and removable."""
        inspector, new = self.inspector, self.packages["new"]
        release = self.packages["release"]
        what = f"release {version_of(release)}'s package over the install"
        inspector.msiexec("/i", new)

        runs = []

        def refused_install(limit):
            reports, _ = inspector.machine.script([D.run(
                f'msiexec /i "{inspector.machine.windows_path(release)}" /qn',
                timeout=limit, wide=True)])
            runs[:] = D.split_runs(reports)
            return runs[0].status if runs else None
        msiexec_status(refused_install)
        statuses = [r.status for r in runs]
        yield f"{what}: refused, as an older version", (
            [] if statuses == [ERROR_INSTALL_FAILURE] else
            [f"statuses {statuses}, expected [{ERROR_INSTALL_FAILURE}]"])
        kept = inspector.registry()
        yield f"{what}: one product, {version_of(new)}", check_entry(
            kept, inspector, version_of(new), self.args.icon)
        yield f"{what}: the programs and keys as installed", check_files(
            inspector, self.args.programs, "built") + check_keys(
                kept, inspector.install_dir)
        inspector.msiexec("/x", new)
        yield self.as_before(f"uninstall after {what}")


    # ------------------------------------------------------------ per user

    def user_folders_gone(self, what):
        """The per-user install's folder is gone, and the profile's
        Programs folder is there only if it was before."""
        machine = self.inspector.machine
        folder = machine.host_path(self.inspector.user_dir)
        problems = [f"{self.inspector.user_dir} is left"] if folder.exists() else []
        if folder.parent.exists() != self.user_programs_there:
            problems.append(f"{folder.parent.name}: there "
                            f"{'before' if self.user_programs_there else 'after'} only")
        return f"{what}: no file or folder of the per-user install left", problems

    def machine_untouched(self, what, keys_before):
        return (f"{what}: HKLM's classes and RegisteredApplications byte for "
                "byte, and Program Files, as before",
                check_machine_keys(keys_before, self.inspector.machine_keys())
                + check_files_as_before(self.files_before, self.inspector.files()))

    def user_install_and_uninstall(self):
        """The per-user package: into the profile, keys under HKCU, and
        nothing of the machine's touched."""
        inspector, package = self.inspector, self.packages["user"]
        keys_before = inspector.machine_keys()
        inspector.msiexec("/i", package)
        yield self.machine_untouched("per-user install", keys_before)
        installed = inspector.registry()
        yield (f"per-user install: the programs are the built ones, in "
               f"{inspector.user_dir} (from the profile's Shell Folders)"), \
            check_files(inspector, self.args.programs, "built", inspector.user_dir)
        yield "per-user install: the verbs, the ProgID and the Default Apps " \
            "entries under HKCU", check_keys(installed, inspector.user_dir,
                                            USER_SOFTWARE)
        yield "per-user install: one Add/Remove Programs entry with version, " \
            "publisher, location and icon", check_user_entry(
                installed, inspector, version_of(package), self.args.icon)
        yield from run_verbs(inspector.machine, installed, USER_CLASSES,
                             "per user: ")
        inspector.msiexec("/x", package)
        yield self.as_before("per-user uninstall")
        yield self.user_folders_gone("per-user uninstall")
        yield self.machine_untouched("per-user uninstall", keys_before)

    def user_upgrade(self):
        """A higher per-user version, its programs of other bytes, replaces
        the installed one."""
        inspector = self.inspector
        new, newer = self.packages["user"], self.packages["user newer"]
        what = f"per user, {version_of(new)} then {version_of(newer)}"
        inspector.msiexec("/i", new)
        inspector.msiexec("/i", newer)
        upgraded = inspector.registry()
        yield f"{what}: one product, {version_of(newer)}", check_user_entry(
            upgraded, inspector, version_of(newer), self.args.icon)
        yield f"{what}: the newer package's programs", check_files(
            inspector, P.rebuilt_programs(self.args.work / "rebuilt-programs",
                                          self.args.programs),
            "newer package's", inspector.user_dir)
        inspector.msiexec("/x", newer)
        yield self.as_before(f"uninstall after {what}")
        yield self.user_folders_gone(f"uninstall after {what}")

    def user_beside_machine(self):
        """Per machine and per user side by side: two products, each
        removed without the other."""
        inspector = self.inspector
        machine_package, user_package = self.packages["new"], self.packages["user"]
        version = version_of(machine_package)
        machine_dir, user_dir = inspector.install_dir, inspector.user_dir
        def machine_whole(registry):
            return (check_files(inspector, self.args.programs, "built")
                    + check_keys(registry, machine_dir))
        def user_whole(registry):
            return (check_files(inspector, self.args.programs, "built", user_dir)
                    + check_keys(registry, user_dir, USER_SOFTWARE))
        inspector.msiexec("/i", machine_package)
        inspector.msiexec("/i", user_package)
        both = inspector.registry()
        want = sorted([(version, "Velnok", machine_dir + "\\"),
                       (version, "Velnok", user_dir + "\\")])
        yield "per machine and per user side by side: two entries", (
            [] if entry_rows(both) == want else
            [f"entries {entry_rows(both)}, expected {want}"])
        yield "per machine and per user side by side: both installs whole", \
            machine_whole(both) + user_whole(both)
        # Each removed beside the other, which must stay whole; the one
        # removed first is put back before the other goes.
        for removed, kept, whole in (
                (user_package, "per-machine", lambda registry: machine_whole(
                    registry) + check_entry(registry, inspector, version,
                                            self.args.icon)),
                (machine_package, "per-user", lambda registry: user_whole(
                    registry) + check_user_entry(registry, inspector, version,
                                                 self.args.icon))):
            inspector.msiexec("/x", removed)
            yield f"the other package removed beside the {kept} one: that " \
                "install whole, one entry", whole(inspector.registry())
            if removed is user_package:
                inspector.msiexec("/i", user_package)
        inspector.msiexec("/x", user_package)
        yield self.as_before("both removed")
        yield self.user_folders_gone("both removed")


def checks(machine, args, packages):
    install(machine, {K.PLAYER: args.player}, folders=(K.CLIPS, K.LOG_DIR))
    machine.setup([D.register_player(), *foreign_values()])
    steps = Steps(Inspector(machine, whole_folders=not args.on_windows),
                  args, packages)
    yield from steps.install_and_uninstall()
    yield from steps.upgrade()
    yield from steps.rebuilt()
    yield from steps.silent_use()
    yield from steps.release_then_current()
    yield from steps.current_then_release()
    if machine.wow64:
        yield from steps.refused()
    yield from steps.user_install_and_uninstall()
    yield from steps.user_refuses_all_users()
    yield from steps.user_upgrade()
    yield from steps.user_beside_machine()
    yield from steps.silent_use("user", P.USER, "silent use per user")
    yield steps.user_folders_gone("silent use per user")


def written_keys():
    """Every registry key that the suite or the packages write, in both
    views, for a machine that is kept to put back: the player's, the other
    program's, and the package's verbs, types, ProgID and Default Apps
    entries. The Windows Installer's own records and the Add/Remove
    Programs entry are its to remove, by the uninstall that ends each step
    (and uninstall_all after a failure)."""
    classes = r"HKLM\Software\Classes"
    keys = [K.APP_PATHS_KEY, r"HKLM\Software\Velnok",
            r"HKLM\Software\RegisteredApplications",
            rf"{classes}\{FOREIGN_PROG_ID}",
            *(rf"{classes}\{ext}" for ext in EXTENSIONS),
            rf"{classes}\{PROG_ID}",
            *(rf"{classes}\SystemFileAssociations\{kind}\shell\{verb}"
              for kind in TYPES for verb, _, _ in K.VERBS)]
    # The per-user package's, in the one view that HKCU\Software has.
    user_classes = r"HKCU\Software\Classes"
    user_keys = [r"HKCU\Software\Velnok", r"HKCU\Software\RegisteredApplications",
                 *(rf"{user_classes}\{ext}" for ext in EXTENSIONS),
                 rf"{user_classes}\{PROG_ID}",
                 *(rf"{user_classes}\SystemFileAssociations\{kind}\shell\{verb}"
                   for kind in TYPES for verb, _, _ in K.VERBS)]
    return ([(key, view) for key in dict.fromkeys(keys) for view in K.VIEWS]
            + [(key, None) for key in user_keys])


def packages_of(folder, arch):
    """The packages that the suite uses on a system of `arch`, by role,
    from a folder of installer_packages.py."""
    package_arch = PACKAGE_ARCH[arch]
    packages = {role: P.package(folder, package_arch, role)
                for role in P.ROLES[package_arch]}
    if arch == "win64":
        packages["x86"] = P.package(folder, "x86", "new")
    # One per-user package serves both.
    packages["user"] = P.package(folder, P.USER, "new")
    packages["user newer"] = P.package(folder, P.USER, "newer")
    return packages


def uninstall_all(machine, packages):
    """After a step that did not end: removes whatever of the packages is
    still installed, so that a machine that is kept is left without it.
    A package not installed just fails."""
    for package in packages.values():
        try:
            machine.run(["msiexec", "/x", machine.windows_path(package),
                         "/qn"], timeout=MSIEXEC_SECONDS)
        except (MachineError, subprocess.TimeoutExpired):
            pass


def machine_arch(args, machine):
    """The system's architecture: a prefix's is chosen, a Windows machine's
    is what it is (the x86 package's checks need a 32-bit Windows)."""
    arch = "win64" if machine.wow64 else "win32"
    if args.arch not in (None, arch):
        raise SystemExit(f"--arch {args.arch}: this is {machine.describe()},"
                         f" whose package is the {PACKAGE_ARCH[arch]} one")
    return arch


def arguments():
    parser = options.parser(__doc__, "the built programs")
    parser.add_argument("--packages", type=Path,
                        help="the folder of the packages, as "
                             "installer_packages.py writes it, instead of "
                             "building them (with --on-windows, by default "
                             "the one beside the programs)")
    parser.add_argument("--icon", type=Path,
                        help="the programs' icon, as the packages carry it "
                             "(with --on-windows, by default the one beside "
                             "the programs)")
    args = options.finish(parser, "velnok-installer", ("driver", "player"))
    args.work = args.work.resolve()
    if args.restore:
        return args
    kit = args.programs
    if args.on_windows:
        args.icon = args.icon or kit / built_tools.KIT_ICON
        args.packages = args.packages or kit / built_tools.KIT_PACKAGES
    elif args.icon is None:
        parser.error("--icon is needed in a Wine prefix")
    # The users' README: the kit's copy, else the repository's.
    args.readme = next(path for path in (kit / built_tools.KIT_README,
                                         USER_README) if path and path.exists())
    args.programs = args.programs.resolve()
    return args


def run_checks(machine, args, packages):
    """Every check, printed as it ends; returns (passed, failed). Whatever
    ends the steps early (an error, a time-out, Ctrl-C), the packages are
    uninstalled before the machine is put back: the Windows Installer's
    records are its own to remove."""
    passed = failed = 0
    finished = False
    try:
        for label, problems in checks(machine, args, packages):
            if print_result(label, problems):
                passed += 1
            else:
                failed += 1
        finished = True
    except (MachineError, subprocess.TimeoutExpired) as e:
        print_result("the package's steps ran to the end", [str(e)])
        failed += 1
    finally:
        if not finished:
            uninstall_all(machine, packages)
    return passed, failed


def main():
    args = arguments()
    machine_work = args.work / "machine"
    if args.restore:
        return options.restore(machine_work, args.restore_others)
    started = time.monotonic()
    if args.packages is None:
        args.packages = P.build_all(args.programs, args.icon.resolve(),
                                    Path(args.player).resolve(),
                                    args.work / "packages",
                                    args.work / "package-builds")
    with machine_for(args.on_windows, machine_work, args.driver,
                     keys=written_keys(),
                     arch=args.arch or "win32") as machine:
        args.arch = machine_arch(args, machine)
        packages = packages_of(args.packages, args.arch)
        print(f"in a {machine.describe()}, the {PACKAGE_ARCH[args.arch]} package")
        inspector = Inspector(machine)
        for install_dir in (inspector.install_dir, inspector.user_dir):
            if machine.host_path(install_dir).exists():
                raise SystemExit(f"{install_dir} is there already: uninstall "
                                 "Velnok first")
            machine.claim(install_dir)
        passed, failed = run_checks(machine, args, packages)
    print(f"installer suite took {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
