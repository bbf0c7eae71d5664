"""A throw-away 32-bit Wine prefix for the end-to-end tests and the demo.

The prefix is made afresh for each run under a work folder, set up so that
message boxes are real windows without an X display and so that a failure
that escapes a program starts no debugger, and kept alive by one idle
process for the whole run, so that each program started in it costs tenths
of a second instead of seconds. Given an X display, it uses Wine's X11
driver instead, so that the boxes are drawn and can be photographed.
"""

import json
import os
import shutil
import subprocess
from pathlib import Path, PureWindowsPath

PLAYER_WIN_PATH = r"C:\Media Apps\Player\mplayer2.exe"
APP_PATHS_KEY = (r"HKLM\Software\Microsoft\Windows\CurrentVersion"
                 r"\App Paths\mplayer2.exe")
SETTINGS_KEY = r"HKLM\Software\Microsoft\Multimedia\MPlayer2"
SETTINGS_VALUE = "Player.Path"
REG_SZ = 1

# Written with regedit before the services start for good: the null graphics
# driver (or X11's, on a display) makes boxes real windows that another
# process can find; a debugger that does not exist, started automatically,
# makes the unhandled-exception filter answer as on a machine without one.
_SETTINGS_REG = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="{graphics}"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"="C:\\windows\\no-jit-debugger.exe %ld %ld"
"Auto"="1"
"""


def hexed(data):
    """Bytes (or Latin-1 text) as the hex the driver takes."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    return data.hex()


class WineError(RuntimeError):
    pass


class Prefix:
    """One Wine prefix under `work`, with the driver and player at hand.
    With `display` (an X display name such as ":5") its programs draw
    their windows there through Wine's X11 driver."""

    def __init__(self, work, driver, player, display=None):
        self.display = display
        self.work = Path(work).resolve()
        self.path = self.work / "prefix"
        self.driver = Path(driver).resolve()
        self.player = Path(player).resolve()
        self._keep_alive = None
        self.env = self._environment()

    def _environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "DISPLAY", "WAYLAND"))}
        env.update({
            "WINEPREFIX": str(self.path),
            "WINEARCH": "win32",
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
        settings = self.work / "settings.reg"
        graphics = "x11" if self.display else "null"
        text = _SETTINGS_REG.replace("{graphics}", graphics)
        settings.write_text(text.replace("\n", "\r\n"), encoding="ascii")
        self.wine(["regedit", "/S", self.windows_path(settings)])
        # The graphics driver is chosen when the services start: restart.
        self._server("-k")
        self._server("-w")
        self._start_keep_alive()
        self.install_player()

    def _wine_boot(self):
        # wineboot returns before the prefix is fully written.
        self._check(self._execute(["wineboot", "-i"], 120), "wineboot -i")
        self._server("-w")

    def _server(self, flag):
        self._execute(["wineserver", flag], 60)

    def _execute(self, command, timeout):
        """Runs a host command with its output in files, not pipes: the
        services that a first Wine call starts inherit its handles and would
        hold a pipe open long after the call has returned."""
        with open(self.work / "stdout.tmp", "w+b") as out, \
                open(self.work / "stderr.tmp", "w+b") as err:
            code = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err,
                                  timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, code, out.read(),
                                               err.read())

    def _start_keep_alive(self):
        # The driver's idle command ends when its standard input closes.
        self._keep_alive = subprocess.Popen(
            ["wine", str(self.driver), "idle"], env=self.env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.wine(["cmd", "/c", "exit"])  # returns once the services are up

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

    def __enter__(self):
        self.create()
        return self

    def __exit__(self, *exc):
        self.close()

    def install_player(self):
        target = self.unix_path(PLAYER_WIN_PATH)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.player, target)

    # ------------------------------------------------------------ paths

    def unix_path(self, win_path):
        """The host path of a C:\\ path inside the prefix."""
        parts = PureWindowsPath(win_path).parts
        if not parts or parts[0].upper() != "C:\\":
            raise ValueError(f"not on drive C: {win_path}")
        return self.path.joinpath("drive_c", *parts[1:])

    @staticmethod
    def windows_path(unix_path):
        """The Z:\\ path under which Wine sees a host path."""
        return "Z:" + str(Path(unix_path).resolve()).replace("/", "\\")

    # ------------------------------------------------------------ running

    def wine(self, args, timeout=60):
        """Runs a Wine program (by its Windows name or host path)."""
        result = self._execute(["wine", *map(str, args)], timeout)
        return self._check(result, " ".join(map(str, args)))

    @staticmethod
    def _check(result, what):
        if result.returncode != 0:
            raise WineError(f"{what}: exit {result.returncode}\n"
                            f"{result.stderr.decode(errors='replace')}")
        return result

    def script(self, lines, timeout=150):
        """Runs driver commands (lists of fields) in one driver process.
        Returns its reports, parsed, in order, and what it and the programs
        it started wrote on stderr."""
        text = "".join("\t".join(map(str, fields)) + "\n" for fields in lines)
        path = self.work / "driver-script.txt"
        path.write_bytes(text.encode("ascii"))
        result = self._execute(
            ["wine", str(self.driver), "script", self.windows_path(path)],
            timeout)
        reports = [json.loads(line) for line in
                   result.stdout.decode("ascii").splitlines() if line]
        return reports, result.stderr.decode("latin-1")

    def setup(self, lines):
        """Runs driver commands that must all succeed."""
        reports, stderr = self.script(lines)
        errors = [r for r in reports if r.get("report") == "error"]
        if errors:
            raise WineError(f"driver: {errors}\n{stderr}")
        return reports


# ---------------------------------------------------------------- commands

def regset(key, name, value_type, data):
    return ["regset", key, name, value_type, hexed(data)]


def regdel(key):
    return ["regdel", key]


def run(command_line, app=None, cwd=None, env=None, unset=(), timeout_ms=None):
    """A driver `run` line: `command_line` is bytes or Latin-1 text."""
    fields = ["run", hexed(command_line)]
    if app:
        fields += ["--app", app]
    if cwd:
        fields += ["--cwd", hexed(cwd)]
    for name, value in (env or {}).items():
        fields += ["--env", f"{name}={hexed(value)}"]
    for name in unset:
        fields += ["--unset", name]
    if timeout_ms:
        fields += ["--timeout", str(timeout_ms)]
    return fields


def clean_player_keys():
    """Commands that remove both registrations of the player."""
    return [regdel(APP_PATHS_KEY), regdel(SETTINGS_KEY)]


def register_player(path=PLAYER_WIN_PATH):
    return regset(APP_PATHS_KEY, "", REG_SZ, path.encode("latin-1") + b"\0")


class RunResult:
    """What one `run` line reported: boxes in order, exit status, and how
    many processes ran (the program and any it started)."""

    def __init__(self, reports):
        self.boxes = [(bytes.fromhex(r["caption"]), bytes.fromhex(r["text"]))
                      for r in reports if r["report"] == "box"]
        ends = [r for r in reports if r["report"] in ("exit", "start-failed")]
        self.end = ends[-1] if ends else {}
        self.status = self.end.get("status")
        self.timed_out = self.end.get("timed_out", False)
        self.processes = self.end.get("processes")


def split_runs(reports):
    """Groups a script's reports by run: each ends with its exit report."""
    runs, current = [], []
    for report in reports:
        if report["report"] in ("box", "exit", "start-failed"):
            current.append(report)
            if report["report"] != "box":
                runs.append(RunResult(current))
                current = []
    return runs


def read_player_log(path):
    """The player's records: one dict of bytes per start, in order."""
    path = Path(path)
    if not path.exists():
        return []
    records = []
    for line in path.read_text(encoding="ascii").splitlines():
        raw = json.loads(line)
        records.append({
            "cmdline": bytes.fromhex(raw["cmdline"]),
            "module": bytes.fromhex(raw["module"]),
            "cwd": bytes.fromhex(raw["cwd"]),
            "probe": None if raw["probe"] is None
            else bytes.fromhex(raw["probe"]),
            "qpc": raw["qpc"],
            "qpf": raw["qpf"],
        })
    return records

