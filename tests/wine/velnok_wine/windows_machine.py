"""The Windows machine the harness runs on, as the place where the programs
run (machine.py): the driver and the players run directly, and a C:\\ path
is a path. It is not thrown away afterwards, so:

- the harness must run elevated: the cases write under HKLM and into
  C:\\Program Files and the system folder;
- a path the harness claims must not exist yet (it would overwrite the
  machine's own file; machine.py holds the rule, which a prefix keeps
  too), and is removed at the end, with the folders made for it;
- each registry key that the harness names is saved before and put back at
  the end, in its view, value by value (or, when it is missing, the
  outermost key on its way that is missing is removed);
- for the run, no debugger is set up (the values under AeDebug that would
  start one are removed, as on a machine without one), and the system's
  error reporting is turned off (`Disabled`) and shows no box that would
  wait for an answer (`DontShowUI`), in both views; all are put back at
  the end. (Hosted runners keep error reporting on: its WerFault.exe would
  join a failing program's processes and may hold it before its box. The
  driver tells it apart if it still comes: the case is then unsettled.)

Every Windows program the harness starts here (the programs under test,
msiexec, reg, cmd) starts through the test driver, in a job of its own
(machine.py); the driver itself runs in a job of the harness's
(windows_job.py), which ends whatever is left of it at its limit or when
the harness ends.

All of that is written to a journal under the work folder before the
change is made (restore_journal.py), so that `--restore` puts back what a
run that was ended left changed.

Written for Windows; never run by this project's own checks, which run
under Wine.
"""

import ctypes
import os
import platform
import shutil
import subprocess
import time
import winreg
from pathlib import Path, PureWindowsPath

from . import constants as K
from . import windows_job
from .machine import Machine, MachineError
from .restore_journal import (Journal, JournalError, Registry, key_item,
                              newest_first, path_item, put_back, value_item)

# (key, value name, view, (data, type), or None for no value) for the run.
SETTINGS = (*((K.AEDEBUG_KEY, name, view, None) for view in K.VIEWS
              for name in ("Debugger", "Auto")),
            *((K.WER_KEY, name, view, (data, winreg.REG_DWORD))
              for view in K.VIEWS for name, data in K.WER_SETTINGS))


_ROOTS = {"HKLM": winreg.HKEY_LOCAL_MACHINE, "HKCU": winreg.HKEY_CURRENT_USER}
_VIEW_FLAGS = {K.VIEW_32: winreg.KEY_WOW64_32KEY,
               K.VIEW_64: winreg.KEY_WOW64_64KEY}


def _location(key, view):
    """(root, path, view) of a driver's key name, as the journal names
    them: HKCR is written to the machine's classes, which both views
    share; a key named without a view is in the driver's own, the 32-bit
    one."""
    root, _, path = key.partition("\\")
    view = view or K.VIEW_32
    if root.upper() == "HKCR":
        return "HKLM", "Software\\Classes\\" + path, view
    return root.upper(), path, view


class WinregRegistry(Registry):
    """This machine's registry, for the journal (restore_journal.py)."""

    @staticmethod
    def _open(key, access=winreg.KEY_READ):
        root, path, view = key
        return winreg.OpenKey(_ROOTS[root], path, 0, access | _VIEW_FLAGS[view])

    def exists(self, key):
        try:
            self._open(key).Close()
            return True
        except FileNotFoundError:
            return False

    def values(self, key):
        with self._open(key) as handle:
            count = winreg.QueryInfoKey(handle)[1]
            found = [winreg.EnumValue(handle, i) for i in range(count)]
        return {name: (data, kind) for name, data, kind in found}

    def subkeys(self, key):
        with self._open(key) as handle:
            count = winreg.QueryInfoKey(handle)[0]
            return [winreg.EnumKey(handle, i) for i in range(count)]

    def create(self, key):
        root, path, view = key
        winreg.CreateKeyEx(_ROOTS[root], path, 0,
                           winreg.KEY_WRITE | _VIEW_FLAGS[view]).Close()

    def set_value(self, key, name, value):
        with self._open(key, winreg.KEY_SET_VALUE) as handle:
            winreg.SetValueEx(handle, name, 0, value[1], value[0])

    def delete_value(self, key, name):
        with self._open(key, winreg.KEY_SET_VALUE) as handle:
            winreg.DeleteValue(handle, name)

    def delete_tree(self, key):
        root, path, view = key
        for name in self.subkeys(key):
            self.delete_tree((root, f"{path}\\{name}", view))
        winreg.DeleteKeyEx(_ROOTS[root], path, _VIEW_FLAGS[view])


def _put_value(key, name, value):
    """Writes (data, type), or removes the value for None."""
    registry = WinregRegistry()
    if not registry.exists(key):
        registry.create(key)
    if value is not None:
        registry.set_value(key, name, value)
    elif name in registry.values(key):
        registry.delete_value(key, name)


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


def restore_from(works):
    """Puts back what the journals under the folders `works` hold, the
    newest first; prints each item that could not be, and returns whether
    all were."""
    journals = newest_first(Journal(work) for work in works)
    if not journals:
        print("nothing to put back: no journal in "
              + ", ".join(map(str, works)))
        return True
    all_back = True
    for journal in journals:
        items = journal.items()
        failures = put_back(journal, WinregRegistry(), _remove)
        print(f"{journal.path}: put back {len(items) - len(failures)} of "
              f"{len(items)} changes")
        for failure in failures:
            print(f"not put back: {failure}")
        if failures:
            print(f"they are kept in {journal.path}: run --restore again "
                  "once the cause is gone")
            all_back = False
    return all_back


class WindowsMachine(Machine):
    """This machine. `keys` are (driver's key name, view) pairs that the
    harness writes or removes; each is put back as it was."""

    relay_trace = "Wine's relay trace exists only under Wine"
    kind = "windows"
    # Starting a program whose folder is missing: the path, or the file.
    folder_missing_errors = (2, 3)

    def __init__(self, work, driver, keys=()):
        super().__init__(work, driver, dict(os.environ))
        self.keys = keys
        self.journal = Journal(self.work)
        self._open = False
        self._claimed = set()

    @property
    def wow64(self):
        return Path(r"C:\Windows\SysWOW64").is_dir()

    def describe(self):
        bits = "64-bit" if self.wow64 else "32-bit"
        return f"{bits} Windows {platform.version()}, this machine"

    def create(self):
        """Checks for elevation, writes the journal of every key that the
        run will write and every value it sets, then sets those."""
        if not ctypes.windll.shell32.IsUserAnAdmin():
            raise MachineError("the suite writes under HKLM and into "
                               "C:\\Program Files: run it elevated")
        try:
            self.journal.open_new()
        except JournalError as error:
            raise MachineError(str(error)) from None
        self._open = True
        registry = WinregRegistry()
        for key, view in dict.fromkeys(self.keys):
            self.journal.add(key_item(registry, *_location(key, view)))
        for key, name, view, _ in SETTINGS:
            self.journal.add(value_item(registry, *_location(key, view), name))
        self.set_no_debugger()

    def set_no_debugger(self):
        """The settings of the run: no debugger, error reporting off and
        without its box (the cases that register a debugger call this when
        they are done)."""
        for key, name, view, value in SETTINGS:
            _put_value(_location(key, view), name, value)

    def close(self):
        """Puts back what the journal holds, each item on its own, and
        lists what could not be."""
        if not self._open:
            return
        self._open = False
        failures = put_back(self.journal, WinregRegistry(), _remove)
        for failure in failures:
            print(f"not put back: {failure}")
        if failures:
            print(f"kept in {self.journal.path}: run the same command with "
                  "--restore once the cause is gone")

    def _keep_claim(self, win_path):
        """Journals the outermost folder on the way that is not there, or
        the file itself, to be removed at the end."""
        path = Path(win_path)
        missing = [p for p in (*reversed(path.parents), path)
                   if not p.exists()]
        if missing and missing[0] not in self._claimed:
            self._claimed.add(missing[0])
            self.journal.add(path_item(missing[0]))

    def _wait(self, command, out, err, timeout):
        """The driver, in a job of its own that ends with it."""
        return windows_job.run(command, timeout, env=self.env,
                               stdin=subprocess.DEVNULL, stdout=out,
                               stderr=err)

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
