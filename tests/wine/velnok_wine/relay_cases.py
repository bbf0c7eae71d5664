"""Cases read from Wine's relay trace: what the boxes and the player's record
cannot show. That is the type code and owner of each box (its icon and its
modality), the root, key name and access of each key opened, the size query
without a buffer before the data query, the arguments of the process
creation, and when a failure is offered to the system's unhandled-exception
filter."""

from dataclasses import dataclass
from typing import Optional

from . import constants as K
from . import driver as D
from .case import (ALT_AT_SETTINGS, CLIP_ARG, PLAYER, QUOTED_CLIP, app_paths,
                   player_line)
from .relay import calls_from
from .tables.ends import WRONG_TYPE

APP_KEY = K.APP_PATHS_KEY.split("\\", 1)[1]
SETTINGS_KEY = K.SETTINGS_KEY.split("\\", 1)[1]
CALLS = ("MessageBoxA", "RegOpenKeyExA", "RegQueryValueExA", "RegCloseKey",
         "CreateProcessA")
FUNCTIONS = CALLS + ("UnhandledExceptionFilter",)


def _simplify(name, args):
    """The facts of one call that the cases compare."""
    def number(i):
        return args[i][0]

    def text(i):
        return None if args[i][0] == 0 else args[i][1]

    if name == "MessageBoxA":
        return (name, number(0), text(2), number(3))
    if name == "RegOpenKeyExA":
        return (name, number(0), text(1), number(2), number(3))
    if name == "RegQueryValueExA":
        return (name, text(1), number(2),
                "no buffer" if number(4) == 0 else "buffer")
    if name == "CreateProcessA":
        return (name, text(0), text(1)) + tuple(number(i) for i in range(2, 8))
    return (name,)


def open_key(key):
    return ("RegOpenKeyExA", K.HKEY_LOCAL_MACHINE, key, 0, K.KEY_READ)


def read(name):
    return [("RegQueryValueExA", name, 0, "no buffer"),
            ("RegQueryValueExA", name, 0, "buffer"), ("RegCloseKey",)]


def box(caption, type_code):
    return ("MessageBoxA", 0, caption.decode("latin-1"), type_code)


def create(command_line):
    # no application name, no security attributes, no inherited handles,
    # no creation flags, the launcher's environment and folder
    return ("CreateProcessA", None, command_line, 0, 0, 0, 0, 0, 0)


ALT_LINE = player_line(CLIP_ARG,
                       player=D.ansi(K.ALT_PLAYER)).decode("latin-1")
MISSING_LINE = player_line(CLIP_ARG, "Velnokw",
                           D.ansi(K.MISSING_PLAYER)).decode("latin-1")


@dataclass
class RelayCase:
    name: str
    program: str
    tail: bytes
    registry: tuple
    expected: list              # the calls, simplified, in order
    only: Optional[tuple] = None  # the functions compared; default CALLS


TABLE = [
    RelayCase("usage box: warning icon, no owner, no registry", "Velnokw",
              b"", (), [box(K.TITLES["Velnokw"], 0x30)]),
    RelayCase("not found: both keys tried, error icon", "Velnok", QUOTED_CLIP,
              (), [open_key(APP_KEY), open_key(SETTINGS_KEY),
                   box(K.ERROR_CAPTION, 0x10)]),
    RelayCase("first key without its value: one size query", "Velnok",
              QUOTED_CLIP,
              (D.Value(K.APP_PATHS_KEY, "Other", K.REG_SZ, D.sz(PLAYER)),),
              [open_key(APP_KEY), ("RegQueryValueExA", "", 0, "no buffer"),
               ("RegCloseKey",), box(K.ERROR_CAPTION, 0x10)]),
    RelayCase("player from the settings key: the process creation",
              "Velnok", QUOTED_CLIP, ALT_AT_SETTINGS,
              [open_key(APP_KEY), open_key(SETTINGS_KEY),
               *read(K.SETTINGS_VALUE), create(ALT_LINE)]),
    RelayCase("failure report: error icon, task-modal, key closed",
              "Velnok", QUOTED_CLIP, WRONG_TYPE,
              [open_key(APP_KEY), *read(""), box(K.FAILURE_CAPTION, 0x2010)]),
    # The filter comes first, while the key is still open: a debugger that
    # it starts sees the failure where it arose.
    RelayCase("failure report: the filter sees it before the key closes",
              "Velnok", QUOTED_CLIP, WRONG_TYPE,
              [("UnhandledExceptionFilter",), ("RegCloseKey",),
               box(K.FAILURE_CAPTION, 0x2010)],
              only=("UnhandledExceptionFilter", "RegCloseKey", "MessageBoxA")),
    RelayCase("start failure: error icon after the creation", "Velnokw",
              QUOTED_CLIP, (app_paths(K.REG_SZ, D.sz(K.MISSING_PLAYER)),),
              [open_key(APP_KEY), *read(""),
               create(MISSING_LINE),
               box(K.ERROR_CAPTION, 0x10)]),
]


def enable(prefix):
    """Limits the trace to the calls that the cases read."""
    prefix.setup([D.regset(D.Value(r"HKCU\Software\Wine\Debug",
                                   "RelayInclude", K.REG_SZ,
                                   D.sz(";".join(FUNCTIONS))))])


def _run(prefix, image, program, tail, registry):
    log = f"{K.LOG_DIR}\\relay-{program}.txt"
    path = K.program_path(program)
    reports, trace = prefix.script(
        D.clean_player_keys() + [D.regset(v) for v in registry] + [
            D.run(b'"' + D.ansi(path) + b'"' + tail, app=path, cwd=K.CLIPS,
                  env={"WINEDEBUG": "+relay", "VELNOK_PLAYER_LOG": log})])
    runs = D.split_runs(reports)
    return runs, calls_from(trace, image, FUNCTIONS)


def label(case):
    return f"relay trace: {case.name}"


def relay_cases(prefix, images, chosen=lambda label: True):
    """Returns (label, problems) for each chosen case of the table (by its
    label)."""
    cases = [case for case in TABLE if chosen(label(case))]
    if not cases:
        return []
    enable(prefix)
    results = []
    for case in cases:
        runs, calls = _run(prefix, images[case.program], case.program,
                           case.tail, case.registry)
        only = case.only or CALLS
        calls = [_simplify(*call) for call in calls if call[0] in only]
        problems = [] if runs else ["no report from the driver"]
        if calls != case.expected:
            problems.append("calls " + "\n            ".join(map(repr, calls)))
            problems.append("expected " +
                            "\n            ".join(map(repr, case.expected)))
        results.append((label(case), problems))
    return results
