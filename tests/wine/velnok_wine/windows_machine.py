"""The Windows machine the harness runs on, as the place where the programs
run (machine.py): the driver and the players run directly, and a C:\\ path
is a path. It is not thrown away afterwards, so:

- the harness must run elevated: the cases write under HKLM and into
  C:\\Program Files and the system folder;
- a path the harness claims must not exist yet (it would overwrite the
  machine's own file), and is removed at the end, with the folders made for
  it;
- the registry keys that the harness names are saved before and put back
  at the end, in each view, as are the values it sets in the system's own
  keys (the debugger's, and the error reporting's, whose box would wait for
  an answer).

Written for Windows; never run by this project's own checks, which run
under Wine.
"""

import ctypes
import os
import platform
import shutil
import winreg
from pathlib import Path, PureWindowsPath

from . import constants as K
from .driver import Value, regset
from .machine import NO_DEBUGGER_VALUES, Machine, MachineError

WER_KEY = r"HKLM\Software\Microsoft\Windows\Windows Error Reporting"
NO_REPORT_BOX = Value(WER_KEY, "DontShowUI", K.REG_DWORD, b"\1\0\0\0",
                      K.VIEW_64)
# A key named without a view is in the driver's own, the 32-bit one.
_VIEWS = {None: winreg.KEY_WOW64_32KEY, K.VIEW_32: winreg.KEY_WOW64_32KEY,
          K.VIEW_64: winreg.KEY_WOW64_64KEY}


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


def _read_value(root, path, name, view):
    try:
        with winreg.OpenKey(root, path, 0, winreg.KEY_READ | view) as key:
            return winreg.QueryValueEx(key, name)
    except FileNotFoundError:
        return None


def _put_value(root, path, name, view, saved):
    with winreg.CreateKeyEx(root, path, 0, winreg.KEY_WRITE | view) as key:
        if saved is None:
            try:
                winreg.DeleteValue(key, name)
            except FileNotFoundError:
                pass
        else:
            winreg.SetValueEx(key, name, 0, saved[1], saved[0])


class WindowsMachine(Machine):
    """This machine. `keys` are (driver's key name, view) pairs that the
    harness writes or removes; each is put back as it was."""

    relay_trace = "Wine's relay trace exists only under Wine"

    def __init__(self, work, driver, keys=()):
        super().__init__(work, driver, dict(os.environ))
        self.keys = sorted(set(keys), key=str)
        self.values = (*NO_DEBUGGER_VALUES, NO_REPORT_BOX)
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
        self._saved_keys = [(key, view, _read_tree(*_location(key),
                                                   _VIEWS[view]))
                            for key, view in self.keys]
        self._saved_values = [(v, _read_value(*_location(v.key), v.name,
                                              _VIEWS[v.view]))
                              for v in self.values]
        self.setup([regset(v) for v in self.values])

    def close(self):
        """Puts back what was saved and removes what was claimed."""
        if self._saved_keys is None:
            return
        for key, view, tree in self._saved_keys:
            root, path = _location(key)
            _delete_tree(root, path, _VIEWS[view])
            if tree is not None:
                _write_tree(root, path, _VIEWS[view], tree)
        for value, saved in self._saved_values:
            _put_value(*_location(value.key), value.name, _VIEWS[value.view],
                       saved)
        for path in reversed(self._claimed):
            if path.is_dir():
                shutil.rmtree(path)
            else:
                path.unlink(missing_ok=True)
        self._saved_keys = None

    def claim(self, win_path):
        """Refuses a file that is there already; remembers the outermost
        folder on the way that is not, or the file itself."""
        path = Path(win_path)
        if path.exists() and path.is_file():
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
