"""The test driver's language: the lines of a driver script, as lists of
fields, and the reading of what the driver and the stand-in player report.
Byte strings travel as hex so that any byte reaches the driver unchanged."""

import json
from pathlib import Path
from typing import NamedTuple, Optional

from .constants import (APP_PATHS_KEY, PLAYER, REG_SZ, SETTINGS_KEY, VIEWS)


def ansi(text):
    """A text (or bytes, unchanged) in the prefix's code page."""
    return text if isinstance(text, bytes) else text.encode("cp1252")


def hexed(data):
    return ansi(data).hex()


def sz(text):
    """String data with its closing NUL."""
    return ansi(text) + b"\0"


class Value(NamedTuple):
    """One registry value, exactly as written; `view` is None (where a 32-bit
    program looks by default) or one of constants.VIEWS."""
    key: str
    name: str
    type: int
    data: bytes
    view: Optional[str] = None


def _view(view):
    return ["--view", view] if view else []


def regset(value):
    """Writes the value and reads it back (a "value" report)."""
    key, name, value_type, data, view = value
    return ["regset", key, name, value_type, hexed(data), *_view(view)]


def regdel(key, view=None):
    """Removes a key with all below it; a missing key is no error."""
    return ["regdel", key, *_view(view)]


def run(command_line, app=None, cwd=None, env=None, timeout=None,
        wide=False, stdout=None, stderr=None):
    """Starts a program with exactly these command line bytes (or text) and
    reports its boxes and how it ended; `env` values are bytes or text.
    `timeout` is the run's limit in seconds (the driver's is 10), after
    which the driver ends the program and all it started. With `wide` the
    command line, `cwd` and the output files are text in any script, which
    the program is started with as Unicode. `stdout` and `stderr` are the
    Windows paths of files that the program's output goes to (with either,
    its input is NUL)."""
    text = (lambda t: t.encode("utf-8").hex()) if wide else hexed
    fields = ["run", text(command_line)]
    if app:
        fields += ["--app", app]
    if cwd:
        fields += ["--cwd", text(cwd)]
    for name, value in (env or {}).items():
        fields += ["--env", f"{name}={hexed(value)}"]
    if timeout:
        fields += ["--timeout", str(timeout)]
    for flag, path in (("--stdout", stdout), ("--stderr", stderr)):
        if path:
            fields += [flag, text(path)]
    if wide:
        fields.append("--wide")
    return fields


def measure(command_line, app=None, cwd=None, env=None):
    """As `run`, with the start's time stamp and memory peaks reported."""
    return ["measure", *run(command_line, app, cwd, env)[1:]]


def mark(name):
    return ["mark", name]


def clean_player_keys():
    """Removes both registrations of the player, in both views."""
    return [regdel(key, view) for key in (APP_PATHS_KEY, SETTINGS_KEY)
            for view in VIEWS]


def register_player():
    return regset(Value(APP_PATHS_KEY, "", REG_SZ, sz(PLAYER)))


# ---------------------------------------------------------------- reports

class RunResult:
    """What one `run` line reported: boxes in order, exit status, how many
    processes ran (the program and any it started), and the processes of
    the system's error reporting that joined them, by name."""

    def __init__(self, reports):
        self.boxes = [(bytes.fromhex(r["caption"]), bytes.fromhex(r["text"]))
                      for r in reports if r["report"] == "box"]
        ends = [r for r in reports if r["report"] in ("exit", "start-failed")]
        self.end = ends[-1] if ends else {}
        self.status = self.end.get("status")
        self.timed_out = self.end.get("timed_out", False)
        self.processes = self.end.get("processes")
        self.error_reporting = self.end.get("error_reporting", [])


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


def split_by_mark(reports):
    """The reports after each `mark` line, by the mark's name."""
    parts, current = {}, None
    for report in reports:
        if report["report"] == "mark":
            current = parts.setdefault(report["name"], [])
        elif current is not None:
            current.append(report)
    return parts


def _utf16(hex_text):
    return bytes.fromhex(hex_text).decode("utf-16-le")


def read_player_log(path):
    """The player's records, one per start, in order: the ANSI command line,
    module and current directory and VELNOK_PROBE as bytes, the Unicode
    command line as text, the arguments as the system splits that, and the
    error mode it was started with."""
    path = Path(path)
    if not path.exists():
        return []
    records = []
    for line in path.read_text(encoding="ascii").splitlines():
        raw = json.loads(line)
        records.append({
            "cmdline": bytes.fromhex(raw["cmdline"]),
            "cmdline_w": _utf16(raw["cmdline_w"]),
            "argv": [_utf16(arg) for arg in raw["argv"]],
            "module": bytes.fromhex(raw["module"]),
            "cwd": bytes.fromhex(raw["cwd"]),
            "probe": None if raw["probe"] is None
            else bytes.fromhex(raw["probe"]),
            "qpc": raw["qpc"],
            "qpf": raw["qpf"],
            "error_mode": raw["error_mode"],
        })
    return records
