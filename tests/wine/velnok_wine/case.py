"""What an end-to-end case is: plain data that says what a run is given and
what must come of it. The tables of cases are in `tables/`.

Every case starts from a registry in which neither of the player's keys
exists (in either view), writes the values it lists, runs one program with
the exact command line bytes it gives, and expects the boxes shown (in
order), the exit status and what the player received, if it was started at
all. Byte strings are in the prefix's code page (1252).
"""

import re
from dataclasses import dataclass, field
from typing import Optional, Union

from . import constants as K
from .driver import Value, ansi, sz

PLAYER = ansi(K.PLAYER)
# The usual file name, and the usual command line after argument 0: that
# name, quoted.
CLIP_ARG = ansi(K.CLIP)
QUOTED_CLIP = b' "' + CLIP_ARG + b'"'


# ---------------------------------------------------------------- registry

def app_paths(value_type, data, view=None):
    return Value(K.APP_PATHS_KEY, "", value_type, data, view)


def settings(value_type, data, view=None):
    return Value(K.SETTINGS_KEY, K.SETTINGS_VALUE, value_type, data, view)


PLAYER_AT_APP_PATHS = (app_paths(K.REG_SZ, sz(K.PLAYER)),)
ALT_AT_SETTINGS = (settings(K.REG_SZ, sz(K.ALT_PLAYER)),)


@dataclass(frozen=True)
class FailureReport:
    """The text of a failure report box: "Exception <class_name> in module
    <module> at <offset>." and the message on the next line. `message` is a
    regular expression over bytes. With `module` None the report must name
    the program that ran, and the offset must lie in a code section of its
    built image; otherwise it must name `module` (a system library).

    `function`, a regular expression, names the function that must hold the
    offset: one of the program's own, from the symbols of its build (the
    fault probe keeps them), or an export of the system library. `offset`
    is the exact offset, for an address that lies in no image at all.
    With `plain` the report gives the code's address as it is, against the
    program's own name, as for an address in no image: the report's plain
    form, which looks no module up; `function` then names the function at
    that address of the program, loaded at its preferred base."""
    class_name: bytes
    message: bytes
    module: Optional[bytes] = None
    function: Optional[str] = None
    offset: Optional[int] = None
    plain: bool = False


@dataclass(frozen=True)
class StartFailure:
    """The text of the box for a player that cannot be started: the
    programs' own line, then the system's text for the error `code`, which
    Wine and Windows word differently (machine.py, `system_message`). With
    `folder_missing` the player's folder does not exist either, and the
    error is any that the machine gives for that (its
    `folder_missing_errors`: Wine gives 2, Windows 2 or 3)."""
    code: int
    folder_missing: bool = False


@dataclass
class Outcome:
    """How a run ends. A box is (caption, text), its text either the exact
    bytes, a StartFailure or a FailureReport. With `player` None the player must not start;
    otherwise it must start once with exactly that command line (as the
    player, in code page 1252, reads it), and each other field that is not
    None must match its record: the file it ran from, its current
    directory, VELNOK_PROBE, and its arguments as the system splits its
    Unicode command line (texts, argument 0 first). The Unicode command
    line itself must be `unicode`, or when that is None, `player` read in
    code page 1252: say it for text that code page cannot hold. With
    `error_reporting` the driver must see a process of the system's error
    reporting among the run's (the harness's check of the driver);
    otherwise one that it sees leaves the case unsettled."""
    boxes: list
    status: int
    player: Optional[bytes] = None
    module: Optional[bytes] = None
    argv: Optional[list] = None
    cwd: Optional[bytes] = None
    probe: Optional[bytes] = None
    unicode: Optional[str] = None
    error_reporting: bool = False


@dataclass
class Case:
    """One run. `tail` is the command line after argument 0, which is the
    program's quoted path unless `arg0` says otherwise; `app` is the program
    handed to CreateProcessA (default: the program's path). `files` are
    written into the prefix before any case runs, as (Windows path, bytes).
    A case with `wow64_only` runs only in a 64-bit prefix."""
    group: str
    name: str
    tail: bytes
    expect: Outcome
    program: str = "Velnok"
    registry: tuple = PLAYER_AT_APP_PATHS
    arg0: Optional[bytes] = None
    app: Optional[str] = None
    cwd: Union[str, bytes] = K.CLIPS
    env: dict = field(default_factory=dict)
    files: tuple = ()
    wow64_only: bool = False

    @property
    def label(self):
        return f"{self.group}: {self.name}"

    def command_line(self):
        arg0 = self.arg0
        if arg0 is None:
            arg0 = b'"' + ansi(K.program_path(self.program)) + b'"'
        return arg0 + self.tail


# ---------------------------------------------------------------- outcomes

def usage(program="Velnok"):
    return Outcome([(K.TITLES[program], K.USAGE)], 0)


def not_found():
    return Outcome([(K.ERROR_CAPTION, K.NOT_FOUND)], 0)


def start_failed(code=2, folder_missing=False):
    """The player could not be started; by default, because it is missing
    (ERROR_FILE_NOT_FOUND), and with `folder_missing` because its folder is
    (StartFailure)."""
    return Outcome([(K.ERROR_CAPTION, StartFailure(code, folder_missing))], 1)


def failure_report(report):
    return Outcome([(K.FAILURE_CAPTION, report)], 1)


def wrong_type(quoted_name):
    """The report of a registry value of the wrong type, by the value's name
    as it stands between the apostrophes."""
    return failure_report(FailureReport(
        b"ERegistryException",
        re.escape(b"Invalid data type for " + quoted_name + b".")))


def player_line(first_arg, program="Velnok", player=PLAYER):
    """The player's command line for a player path that needs quotes and a
    first argument that ends in no backslash."""
    return (b'"' + player + b'" ' + K.SWITCHES[program] + b' "' + first_arg
            + b'"')


def player_argv(first_arg, program="Velnok", player=PLAYER):
    """The player's arguments as the system splits its command line: the
    path, each switch, and the file name as one argument."""
    return [text.decode("cp1252") for text in
            (player, *K.SWITCHES[program].split(), first_arg)]


def played(command_line, argv=None, module=PLAYER, **record):
    return Outcome([], 0, command_line, module, argv, **record)


def played_file(first_arg, program="Velnok", player=PLAYER, module=None,
                **record):
    """The player started, by `player`, with `first_arg` as the file name:
    the exact command line and its arguments."""
    return played(player_line(first_arg, program, player),
                  player_argv(first_arg, program, player),
                  module or player, **record)
