"""The Windows machine the harness runs on, as the place where the programs
run (machine.py): the driver and the players run directly, and a C:\\ path
is a path. It is not thrown away afterwards, so:

- the harness must run elevated: the cases write under HKLM and into
  C:\\Program Files and the system folder;
- a path the harness claims must not exist yet (it would overwrite the
  machine's own file), and is removed at the end, with the folders made for
  it;
- each registry key that the harness names is saved before and put back at
  the end, in its view (or, when it is missing, the outermost key on its way
  that is missing is removed);
- for the run, no debugger is set up (the values under AeDebug that would
  start one are removed, as on a machine without one), and error reporting
  shows no box that would wait for an answer; both are put back at the end.

Written for Windows; never run by this project's own checks, which run
under Wine.
"""

import ctypes
import os
import platform
import shutil
import time
import winreg
from pathlib import Path, PureWindowsPath

from . import constants as K
from .machine import Machine, MachineError

# A key named without a view is in the driver's own, the 32-bit one.
_VIEWS = {None: winreg.KEY_WOW64_32KEY, K.VIEW_32: winreg.KEY_WOW64_32KEY,
          K.VIEW_64: winreg.KEY_WOW64_64KEY}
WER_KEY = r"HKLM\Software\Microsoft\Windows\Windows Error Reporting"
# (key, value name, view, (data, type), or None for no value) for the run.
SETTINGS = (*((K.AEDEBUG_KEY, name, view, None) for view in K.VIEWS
              for name in ("Debugger", "Auto")),
            (WER_KEY, "DontShowUI", K.VIEW_64, (1, winreg.REG_DWORD)))


def _location(key):
    """(root, path) of a driver's key name: HKCR is written to the
    machine's classes, which both views share."""
    root, _, path = key.partition("\\")
    if root.upper() == "HKCR":
        return winreg.HKEY_LOCAL_MACHINE, "Software\\Classes\\" + path
    return {"HKLM": winreg.HKEY_LOCAL_MACHINE,
            "HKCU": winreg.HKEY_CURRENT_USER}[root.upper()], path


def _read_tree(root, path, view):
    """A key's values and subkeys, all the way down; None when it is
    missing."""
    try:
        key = winreg.OpenKey(root, path, 0, winreg.KEY_READ | view)
    except FileNotFoundError:
        return None
    with key:
        subkeys, values, _ = winreg.QueryInfoKey(key)
        names = [winreg.EnumKey(key, i) for i in range(subkeys)]
        found = [winreg.EnumValue(key, i) for i in range(values)]
    return found, {name: _read_tree(root, f"{path}\\{name}", view)
                   for name in names}


def _delete_tree(root, path, view):
    tree = _read_tree(root, path, view)
    if tree is None:
        return
    for name in tree[1]:
        _delete_tree(root, f"{path}\\{name}", view)
    winreg.DeleteKeyEx(root, path, view)


def _write_tree(root, path, view, tree):
    values, subkeys = tree
    with winreg.CreateKeyEx(root, path, 0, winreg.KEY_WRITE | view) as key:
        for name, data, kind in values:
            winreg.SetValueEx(key, name, 0, kind, data)
    for name, subtree in subkeys.items():
        _write_tree(root, f"{path}\\{name}", view, subtree)


def _exists(root, path, view):
    try:
        winreg.OpenKey(root, path, 0, winreg.KEY_READ | view).Close()
        return True
    except FileNotFoundError:
        return False


def _outermost_missing(root, path, view):
    parts = path.split("\\")
    for end in range(1, len(parts) + 1):
        if not _exists(root, "\\".join(parts[:end]), view):
            return "\\".join(parts[:end])
    return None


def _read_value(root, path, name, view):
    """(data, type) of a value; None when it is missing."""
    try:
        with winreg.OpenKey(root, path, 0, winreg.KEY_READ | view) as key:
            return winreg.QueryValueEx(key, name)
    except FileNotFoundError:
        return None


def _put_value(root, path, name, view, value):
    """Writes (data, type), or removes the value for None."""
    with winreg.CreateKeyEx(root, path, 0, winreg.KEY_WRITE | view) as key:
        if value is not None:
            winreg.SetValueEx(key, name, 0, value[1], value[0])
            return
        try:
            winreg.DeleteValue(key, name)
        except FileNotFoundError:
            pass


def _remove(path, attempts=10):
    """Removes a file or a folder; a player that is still ending may hold
    it for a moment. Returns whether it is gone."""
    for _ in range(attempts):
        try:
            if path.is_dir():
                shutil.rmtree(path)
            else:
                path.unlink(missing_ok=True)
            return True
        except OSError:
            time.sleep(0.5)
    return False


class WindowsMachine(Machine):
    """This machine. `keys` are (driver's key name, view) pairs that the
    harness writes or removes; each is put back as it was."""

    relay_trace = "Wine's relay trace exists only under Wine"

    def __init__(self, work, driver, keys=()):
        super().__init__(work, driver, dict(os.environ))
        self.keys = keys
        self._saved_keys = self._saved_values = None
        self._claimed = []

    @property
    def wow64(self):
        return Path(r"C:\Windows\SysWOW64").is_dir()

    def describe(self):
        bits = "64-bit" if self.wow64 else "32-bit"
        return f"{bits} Windows {platform.version()}, this machine"

    def create(self):
        if not ctypes.windll.shell32.IsUserAnAdmin():
            raise MachineError("the suite writes under HKLM and into "
                               "C:\\Program Files: run it elevated")
        self._saved_keys = {}
        for key, view in self.keys:
            self._save_key(key, view, whole=True)
        # The system's own keys keep their values but for those set here.
        for key, _, view, _ in SETTINGS:
            self._save_key(key, view, whole=False)
        self._saved_values = [(key, name, view, _read_value(
            *_location(key), name, _VIEWS[view]))
            for key, name, view, _ in SETTINGS]
        self.set_no_debugger()

    def set_no_debugger(self):
        """The settings of the run: no debugger, no box of error reporting
        (the cases that register a debugger call this when they are done)."""
        for key, name, view, value in SETTINGS:
            _put_value(*_location(key), name, _VIEWS[view], value)

    def _save_key(self, key, view, whole):
        """Keeps, by (root, path, view flag), the tree to put back: the
        key's (when `whole`), or None to remove the outermost missing key
        on its way."""
        root, path = _location(key)
        flag = _VIEWS[view]
        missing = _outermost_missing(root, path, flag)
        if missing is not None:
            self._saved_keys[(root, missing, flag)] = None
        elif whole:
            self._saved_keys[(root, path, flag)] = _read_tree(root, path,
                                                              flag)

    def close(self):
        """Puts back what was saved and removes what was claimed."""
        if self._saved_keys is None:
            return
        for key, name, view, value in self._saved_values:
            root, path = _location(key)
            if _exists(root, path, _VIEWS[view]):
                _put_value(root, path, name, _VIEWS[view], value)
        for (root, path, flag), tree in sorted(self._saved_keys.items(),
                                               key=lambda item: item[0][1]):
            _delete_tree(root, path, flag)
            if tree is not None:
                _write_tree(root, path, flag, tree)
        left = [path for path in reversed(self._claimed)
                if not _remove(path)]
        for path in left:
            print(f"not removed, still in use: {path}")
        self._saved_keys = None

    def claim(self, win_path):
        """Refuses a file that is there already; remembers the outermost
        folder on the way that is not, or the file itself."""
        path = Path(win_path)
        if path.is_file():
            raise MachineError(f"{path} exists already: the suite would "
                               "overwrite it")
        missing = [p for p in (*reversed(path.parents), path)
                   if not p.exists()]
        if missing and missing[0] not in self._claimed:
            self._claimed.append(missing[0])

    @staticmethod
    def host_path(win_path):
        return Path(win_path)

    @staticmethod
    def windows_path(path):
        return str(PureWindowsPath(Path(path).resolve()))

    @staticmethod
    def command(args):
        return list(map(str, args))

    @staticmethod
    def system_message(code):
        # The driver reads a box's text in the system's ANSI code page.
        return ctypes.FormatError(code).encode("mbcs", "replace")
