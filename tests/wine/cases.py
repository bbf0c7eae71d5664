"""The end-to-end cases: what each run is given and what must come of it.

Every case starts from a registry in which neither of the player's keys
exists, writes the values it lists, runs one program with the exact command
line bytes it gives, and expects the boxes shown (in order), the exit status
and what the player received, if it was started at all.
"""

from dataclasses import dataclass, field
from typing import Callable, Optional

from prefix import APP_PATHS_KEY, PLAYER_WIN_PATH, SETTINGS_KEY, SETTINGS_VALUE

REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = \
    0, 1, 2, 3, 4, 7

INSTALL_DIR = r"C:\Program Files\Velnok"
PLAYER = PLAYER_WIN_PATH.encode()
# A second copy of the stand-in player, registered under the settings key
# only, so that the player's record tells which key was read.
ALT_PLAYER = rb"C:\Media Apps\Settings Player\mplayer2.exe"
MISSING_PLAYER = rb"C:\Media Apps\Player\missing.exe"
# Present in every run: an unquoted player path would start this one.
DECOY = r"C:\Media.exe"
CLIPS = rb"C:\Clips"
# A folder whose name holds bytes 233 and 160 of code page 1252.
ODD_DIR = b"C:\\Clips\\caf\xe9\xa0bar"

TITLES = {"Velnok": b"Tovarin", "Velnokw": b"Tovarin (Window mode)"}
SWITCHES = {"Velnok": b" /play /close /fullscreen ", "Velnokw": b" /play /close "}
USAGE = (b"Usage:  Velnok  <FileName>\r\r"
         b"Where <FileName> is the name of the file that you want to play with"
         b"\r" b"the Windows Media Player.")
NOT_FOUND = b"Windows Media Player not found!!!"
START_FAILED = b"Windows Media Player could not be started:\r"
# Wine's message for error 2, without its line break.
FILE_NOT_FOUND = b"File not found."
CLIP = rb"D:\Clips\harbour walk.mpg"


def program_path(program):
    return f"{INSTALL_DIR}\\{program}.exe"


# ---------------------------------------------------------------- outcomes

@dataclass
class Outcome:
    boxes: list                 # (caption, text or a checker of the text)
    status: int
    player: Optional[bytes]     # the player's exact command line, or None
    player_module: bytes = PLAYER


def usage(program="Velnok"):
    return Outcome([(TITLES[program], USAGE)], 0, None)


def not_found():
    return Outcome([(b"Error", NOT_FOUND)], 0, None)


def played(command_line, module=PLAYER):
    return Outcome([], 0, command_line, module)


def start_failed(message=FILE_NOT_FOUND):
    return Outcome([(b"Error", START_FAILED + message)], 1, None)


def failure_report(check: Callable[[bytes], list]):
    return Outcome([(b"Application Error", check)], 1, None)


def player_line(first_arg, program="Velnok", player=PLAYER):
    """The player's command line for a player path that needs quotes and a
    first argument that ends in no backslash."""
    return b'"' + player + b'"' + SWITCHES[program] + b'"' + first_arg + b'"'


# ---------------------------------------------------------------- registry

def app_paths(value_type, data):
    return (APP_PATHS_KEY, "", value_type, data)


def settings(value_type, data):
    return (SETTINGS_KEY, SETTINGS_VALUE, value_type, data)


def sz(text):
    return text + b"\0"


PLAYER_AT_APP_PATHS = (app_paths(REG_SZ, sz(PLAYER)),)
ALT_AT_SETTINGS = (settings(REG_SZ, sz(ALT_PLAYER)),)


# ---------------------------------------------------------------- cases

@dataclass
class Case:
    group: str
    name: str
    tail: bytes                      # the command line after argument 0
    expect: Outcome
    program: str = "Velnok"
    registry: tuple = PLAYER_AT_APP_PATHS
    arg0: Optional[bytes] = None     # default: the program's quoted path
    cwd: bytes = CLIPS
    env: dict = field(default_factory=dict)
    player_cwd: Optional[bytes] = None
    player_probe: Optional[bytes] = None

    def command_line(self):
        arg0 = self.arg0
        if arg0 is None:
            arg0 = b'"' + program_path(self.program).encode() + b'"'
        return arg0 + self.tail


def ends_cases(report_check):
    """Each way a run can end, for both programs."""
    cases = []
    for program in ("Velnok", "Velnokw"):
        quoted_clip = b' "' + CLIP + b'"'
        cases += [
            # A value of the wrong type is registered: reading it would end
            # in the failure report, so the usage box also shows that the
            # registry is left alone without an argument.
            Case("ends", f"{program}: no argument", b"", usage(program),
                 program, registry=(app_paths(REG_DWORD, b"\1\0\0\0"),)),
            Case("ends", f"{program}: player not registered", quoted_clip,
                 not_found(), program, registry=()),
            Case("ends", f"{program}: player started", quoted_clip,
                 played(player_line(CLIP, program)), program),
            Case("ends", f"{program}: wrong value type",
                 quoted_clip, failure_report(report_check(program, b"''")),
                 program, registry=(app_paths(REG_DWORD, b"\1\0\0\0"),)),
            Case("ends", f"{program}: player cannot be started", quoted_clip,
                 start_failed(), program,
                 registry=(app_paths(REG_SZ, sz(MISSING_PLAYER)),)),
        ]
    return cases


EXAMPLES = [
    Case("command line", "full-screen example, 88 characters",
         b' "' + CLIP + b'"',
         played(b'"C:\\Media Apps\\Player\\mplayer2.exe" /play /close '
                b'/fullscreen "D:\\Clips\\harbour walk.mpg"')),
    Case("command line", "window-mode example, 76 characters",
         b' "' + CLIP + b'"',
         played(b'"C:\\Media Apps\\Player\\mplayer2.exe" /play /close '
                b'"D:\\Clips\\harbour walk.mpg"'), "Velnokw"),
]
assert len(EXAMPLES[0].expect.player) == 88
assert len(EXAMPLES[1].expect.player) == 76


def _arg(name, tail, first_arg):
    return Case("argument rule", name, tail, played(player_line(first_arg)))


def _no_arg(name, tail):
    return Case("argument rule", name, tail, usage())


ARGUMENT_RULE = [
    _no_arg("only blanks and tabs", b" \t  \t"),
    _no_arg("a pair of quotes alone", b' ""'),
    _no_arg("two pairs of quotes", b' """" '),
    _no_arg("one final quote", b' "'),
    _arg("a pair of quotes, then a file", b' "" clip.mpg', b"clip.mpg"),
    _arg("a quoted blank", b' " "', b" "),
    _arg("a final quote and a blank", b' " ', b" "),
    _arg("quoted blanks kept at both ends", b' "  clip.mpg "', b"  clip.mpg "),
    _arg("only the first of several", b' a.mpg b.mpg "c d.mpg"', b"a.mpg"),
    _arg("an unclosed quote runs to the end", b' "D:\\My Clips\\a b.mpg  ',
         b"D:\\My Clips\\a b.mpg  "),
    _arg("quoted pieces joined", b' "D:\\My ""Clips\\a b".mpg',
         b"D:\\My Clips\\a b.mpg"),
    _arg("a backslash before a quote is plain", b' D:\\Clips\\"a b".mpg',
         b"D:\\Clips\\a b.mpg"),
    _arg("a pair inside a token adds nothing", b' ab""cd.mpg', b"abcd.mpg"),
    _arg("control characters separate", b"\x01\t\x1fclip.mpg\x1fnext",
         b"clip.mpg"),
    _arg("bytes 160 and 233 belong to the name", b" caf\xe9\xa0clip.mpg",
         b"caf\xe9\xa0clip.mpg"),
    _arg("a switch-like name stays one argument", b" /fullscreen",
         b"/fullscreen"),
    _arg("an unquoted token stops at 4096 characters", b" " + b"x" * 5000,
         b"x" * 4096),
    Case("argument rule", "a final backslash is doubled",
         b' "D:\\Clips\\"',
         played(b'"' + PLAYER + b'" /play /close /fullscreen "D:\\Clips\\\\"')),
    Case("argument rule", "final backslashes are doubled",
         b" D:\\Clips\\\\",
         played(b'"' + PLAYER + b'" /play /close /fullscreen '
                b'"D:\\Clips\\\\\\\\"')),
    Case("argument rule", "argument 0 unquoted", b" clip.mpg",
         played(player_line(b"clip.mpg")), arg0=b"Velnok.exe"),
    Case("argument rule", "a quoted argument 0 joined to a word", b"clip.mpg",
         usage()),
]


def _registry(name, registry, expect, env=None):
    return Case("registry", name, b' "' + CLIP + b'"', expect,
                registry=tuple(registry), env=env or {})


def registry_cases(report_check):
    not_sz = [(REG_NONE, b"\1"), (REG_BINARY, b"\1\2"),
              (REG_DWORD, b"\1\0\0\0"), (REG_MULTI_SZ, sz(sz(PLAYER)))]
    cases = [
        _registry("settings key when the first is missing", ALT_AT_SETTINGS,
                  played(player_line(CLIP, player=ALT_PLAYER), ALT_PLAYER)),
        _registry("first key wins over the settings key",
                  PLAYER_AT_APP_PATHS + ALT_AT_SETTINGS,
                  played(player_line(CLIP))),
        _registry("first key without its value: no fallback",
                  [(APP_PATHS_KEY, "Other", REG_SZ, sz(PLAYER))]
                  + list(ALT_AT_SETTINGS), not_found()),
        _registry("first key holds an empty text: no fallback",
                  [app_paths(REG_SZ, b"\0")] + list(ALT_AT_SETTINGS),
                  not_found()),
        _registry("settings key without its value",
                  [(SETTINGS_KEY, "Other", REG_SZ, sz(ALT_PLAYER))],
                  not_found()),
        _registry("a NUL inside the data ends the text",
                  [app_paths(REG_SZ, PLAYER + b"\0junk\0")],
                  played(player_line(CLIP))),
        _registry("data without a NUL is taken whole",
                  [app_paths(REG_SZ, PLAYER)], played(player_line(CLIP))),
        _registry("a quoted path keeps its quotes, once",
                  [app_paths(REG_SZ, sz(b'"' + PLAYER + b'"'))],
                  played(player_line(CLIP))),
        _registry("REG_EXPAND_SZ is expanded against the environment",
                  [app_paths(REG_EXPAND_SZ,
                             sz(b"%VELNOK_MEDIA%\\Player\\mplayer2.exe"))],
                  played(player_line(CLIP)),
                  env={"VELNOK_MEDIA": b"C:\\Media Apps"}),
        _registry("REG_EXPAND_SZ keeps a variable that is not set",
                  [app_paths(REG_EXPAND_SZ,
                             sz(b"%VELNOK_NOT_SET%\\mplayer2.exe"))],
                  start_failed()),
        _registry("REG_SZ is never expanded",
                  [app_paths(REG_SZ,
                             sz(b"%VELNOK_MEDIA%\\Player\\mplayer2.exe"))],
                  start_failed(), env={"VELNOK_MEDIA": b"C:\\Media Apps"}),
    ]
    for code in (REG_SZ, REG_BINARY, REG_DWORD):
        cases.append(_registry(
            f"size zero of type {code} is not found, no fallback",
            [app_paths(code, b"")] + list(ALT_AT_SETTINGS), not_found()))
    for code, data in not_sz:
        cases.append(_registry(
            f"type {code} under the first key", [app_paths(code, data)]
            + list(ALT_AT_SETTINGS), failure_report(report_check("Velnok",
                                                                 b"''"))))
    for code, data in not_sz[2:]:
        cases.append(_registry(
            f"type {code} under the settings key", [settings(code, data)],
            failure_report(report_check("Velnok", b"'Player.Path'"))))
    return cases


INHERITANCE = [
    Case("inheritance", "environment and current directory reach the player",
         b" clip.mpg", played(player_line(b"clip.mpg")), cwd=ODD_DIR,
         env={"VELNOK_PROBE": b"probe \xa0\xe9 %PATH% value"},
         player_cwd=ODD_DIR, player_probe=b"probe \xa0\xe9 %PATH% value"),
]


def fault_cases(fault_check):
    """A test build of the program that faults inside its registry read, with
    the key open: the fault is reported with its own class and message, and
    the key is closed first. A fault inside a system library cannot be
    unwound, nor can the stack probe that overflows the stack; they are
    reported where they arose, and the probe's caption tells that the key
    was still open."""
    key_open = b"A registry key is still open"
    write = rb"Access violation at address [0-9A-F]{8}\. Write of address [0-9A-F]{8}\."
    return [
        Case("faults", "an access violation is unwound and reported", b" write",
             failure_report(fault_check(b"EAccessViolation", write)),
             program="FaultProbe"),
        Case("faults", "a division by zero is unwound and reported", b" divide",
             failure_report(fault_check(b"EDivByZero", rb"Division by zero\.")),
             program="FaultProbe"),
        Case("faults", "a stack overflow is reported from a fresh stack",
             b" overflow",
             Outcome([(key_open, fault_check(b"EStackOverflow",
                                              rb"Stack overflow\."))], 1, None),
             program="FaultProbe"),
        Case("faults", "a fault in a system library is reported in place",
             b" outside",
             Outcome([(key_open, fault_check(b"EAccessViolation", write,
                                              module=b"msvcrt.dll"))], 1, None),
             program="FaultProbe"),
    ]


def all_cases(report_check):
    return (ends_cases(report_check) + EXAMPLES + ARGUMENT_RULE
            + registry_cases(report_check) + INHERITANCE)
