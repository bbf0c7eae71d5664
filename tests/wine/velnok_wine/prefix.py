"""A throw-away Wine prefix for the end-to-end tests, the demo, the bench and
the screenshots: 32-bit, or 64-bit with the 32-bit programs under WoW64.

The prefix is made afresh for each run under a work folder, set up so that
message boxes are real windows without an X display and so that a failure
that escapes a program starts no debugger (in both registry views), and
kept alive by one idle process for the whole run, so that each program
started in it costs tenths of a second instead of seconds. Given an X
display, it uses Wine's X11 driver instead, so that the boxes are drawn and
can be photographed.

One of the two places the harness runs the programs (machine.py).
"""

import os
import shutil
import subprocess
from pathlib import Path, PureWindowsPath

from .constants import (AEDEBUG_KEY, FILE_NOT_FOUND, NO_DEBUGGER, REG_DWORD,
                        REG_SZ, VIEWS, WER_KEY, WER_SETTINGS)
from .driver import Value, regset, sz
from . import on_path
from .machine import Machine

# Written with regedit before the services start for good: the null graphics
# driver (or X11's, on a display) makes boxes real windows that another
# process can find. Only per-user keys here, which both views share.
_SETTINGS_REG = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="{graphics}"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
"""
# The Windows version that Wine reports, read at each process's start.
_VERSION_REG = r"""
[HKEY_CURRENT_USER\Software\Wine]
"Version"="{version}"
"""

# Wine's texts of the errors the cases meet, without their line break.
_MESSAGES = {2: FILE_NOT_FOUND}


ARCHITECTURES = ("win32", "win64")


class Prefix(Machine):
    """One Wine prefix under `work`, with the driver at hand.

    `arch` is "win32" or "win64"; `version` the Windows version Wine
    reports ("win7", "win10", ...), or None for Wine's default. With
    `display` (an X display name such as ":5") its programs draw their
    windows there through Wine's X11 driver."""

    def __init__(self, work, driver, arch="win32", version=None,
                 display=None):
        if arch not in ARCHITECTURES:
            raise ValueError(f"no such prefix architecture: {arch}")
        self.arch = arch
        self.version = version
        self.display = display
        on_path.require("wine", "wineboot", "wineserver")
        self.path = Path(work).resolve() / "prefix"
        self._keep_alive = None
        super().__init__(work, driver, self._environment())

    kind = "wine"

    @property
    def wow64(self):
        """Whether 32-bit programs run here under WoW64, with two registry
        views and a redirected system folder."""
        return self.arch == "win64"

    def describe(self):
        bits = "64-bit" if self.wow64 else "32-bit"
        version = f" ({self.version})" if self.version else ""
        return f"{bits} Wine prefix{version}"

    def _environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "DISPLAY", "WAYLAND"))}
        env.update({
            "WINEPREFIX": str(self.path),
            "WINEARCH": self.arch,
            "WINEDEBUG": "-all",
            # No Mono or Gecko: nothing here needs them, and asking for them
            # costs time at the prefix's first start.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })
        if self.display:
            env["DISPLAY"] = self.display
        return env

    # ------------------------------------------------------------ set-up

    def create(self):
        """Makes the prefix afresh and starts the keep-alive process."""
        if self.path.exists():
            shutil.rmtree(self.path)
        self.work.mkdir(parents=True, exist_ok=True)
        self._wine_boot()
        self._write_settings()
        # The graphics driver is chosen when the services start: restart.
        self._server("-k")
        self._server("-w")
        self._start_keep_alive()
        self.set_no_debugger()

    def set_no_debugger(self):
        """A failure that escapes a program starts no debugger, in either
        view: the unhandled-exception filter answers as on a machine
        without one. Error reporting is set as on a Windows machine's run
        (off, no box), which Wine, having none, does not read."""
        self.setup([regset(Value(AEDEBUG_KEY, name, REG_SZ, sz(data), view))
                    for view in VIEWS
                    for name, data in (("Debugger", NO_DEBUGGER),
                                       ("Auto", "1"))]
                   + [regset(Value(WER_KEY, name, REG_DWORD,
                                   data.to_bytes(4, "little"), view))
                      for view in VIEWS for name, data in WER_SETTINGS])

    def _write_settings(self):
        settings = self.work / "settings.reg"
        graphics = "x11" if self.display else "null"
        text = _SETTINGS_REG.replace("{graphics}", graphics)
        if self.version:
            text += _VERSION_REG.replace("{version}", self.version)
        settings.write_text(text.replace("\n", "\r\n"), encoding="ascii")
        self.run(["regedit", "/S", self.windows_path(settings)])

    def _wine_boot(self):
        # wineboot returns before the prefix is fully written.
        self._check(self._execute(["wineboot", "-i"], 120), "wineboot -i")
        self._server("-w")

    def _server(self, flag):
        self._execute(["wineserver", flag], 60)

    def _start_keep_alive(self):
        # The driver's idle command ends when its standard input closes.
        self._keep_alive = subprocess.Popen(
            ["wine", str(self.driver), "idle"], env=self.env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.run(["cmd", "/c", "exit"])  # returns once the services are up

    def close(self):
        """Ends the keep-alive process and the prefix's server."""
        if self._keep_alive is None:
            return
        self._keep_alive.stdin.close()
        try:
            self._keep_alive.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._keep_alive.kill()
            self._keep_alive.wait()
        self._keep_alive = None
        self._server("-k")

    # ------------------------------------------------------------ paths

    def host_path(self, win_path):
        """The host path of a C:\\ path inside the prefix."""
        parts = PureWindowsPath(win_path).parts
        if not parts or parts[0].upper() != "C:\\":
            raise ValueError(f"not on drive C: {win_path}")
        return self.path.joinpath("drive_c", *parts[1:])

    @staticmethod
    def windows_path(path):
        """The Z:\\ path under which Wine sees a host path."""
        return "Z:" + str(Path(path).resolve()).replace("/", "\\")

    # ------------------------------------------------------------ running

    @staticmethod
    def command(args):
        return ["wine", *map(str, args)]

    @staticmethod
    def system_message(code):
        return _MESSAGES[code]