"""Where the player is looked up, and which values are taken."""

from ..case import (ALT_AT_SETTINGS, CLIP_ARG, PLAYER, PLAYER_AT_APP_PATHS,
                    QUOTED_CLIP, Case, app_paths, not_found, played,
                    played_file, player_argv, settings, start_failed,
                    wrong_type)
from ..constants import SWITCHES
from ..constants import (ALT_PLAYER, APP_PATHS_KEY, REG_BINARY, REG_DWORD,
                         REG_EXPAND_SZ, REG_MULTI_SZ, REG_NONE, REG_SZ,
                         SETTINGS_KEY)
from ..driver import Value, ansi, sz


def _registry(name, registry, expect, env=None):
    return Case("registry", name, QUOTED_CLIP, expect,
                registry=tuple(registry), env=env or {})


# Far larger than the longest command line: a value is read whole, in a
# buffer of its size, whatever that is.
LARGE = 40000


def _padded(data):
    return data + b"x" * (LARGE - len(data))


NOT_SZ = [(REG_NONE, b"\1"), (REG_BINARY, b"\1\2"),
          (REG_DWORD, b"\1\0\0\0"), (REG_MULTI_SZ, sz(sz(PLAYER)))]

LOOK_UP = [
    _registry("settings key when the first is missing", ALT_AT_SETTINGS,
              played_file(CLIP_ARG, player=ansi(ALT_PLAYER))),
    _registry("first key wins over the settings key",
              PLAYER_AT_APP_PATHS + ALT_AT_SETTINGS, played_file(CLIP_ARG)),
    _registry("first key without its value: no fallback",
              [Value(APP_PATHS_KEY, "Other", REG_SZ, sz(PLAYER)),
               *ALT_AT_SETTINGS], not_found()),
    _registry("first key holds an empty text: no fallback",
              [app_paths(REG_SZ, b"\0"), *ALT_AT_SETTINGS], not_found()),
    _registry("settings key without its value",
              [Value(SETTINGS_KEY, "Other", REG_SZ, sz(ALT_PLAYER))],
              not_found()),
    _registry("a NUL inside the data ends the text",
              [app_paths(REG_SZ, PLAYER + b"\0junk\0")],
              played_file(CLIP_ARG)),
    _registry("data without a NUL is taken whole",
              [app_paths(REG_SZ, PLAYER)], played_file(CLIP_ARG)),
    _registry("a quoted path keeps its quotes, once",
              [app_paths(REG_SZ, sz(b'"' + PLAYER + b'"'))],
              played_file(CLIP_ARG)),
    # The program is the one the value names, its switch after it.
    _registry("blanks and tabs before a quoted path are dropped",
              [app_paths(REG_SZ, sz(b' \t "' + PLAYER + b'" /x'))],
              played(b'"' + PLAYER + b'" /x ' + SWITCHES["Velnok"] + b' "'
                     + CLIP_ARG + b'"',
                     [PLAYER.decode("cp1252"), "/x",
                      *player_argv(CLIP_ARG)[1:]])),
    _registry("a 40,000-byte value holding a short path",
              [app_paths(REG_SZ, _padded(sz(PLAYER)))],
              played_file(CLIP_ARG)),
    _registry("REG_EXPAND_SZ is expanded against the environment",
              [app_paths(REG_EXPAND_SZ,
                         sz(b"%VELNOK_MEDIA%\\Player\\mplayer2.exe"))],
              played_file(CLIP_ARG), env={"VELNOK_MEDIA": b"C:\\Media Apps"}),
    _registry("REG_EXPAND_SZ keeps a variable that is not set",
              [app_paths(REG_EXPAND_SZ, sz(b"%VELNOK_NOT_SET%\\mplayer2.exe"))],
              start_failed(folder_missing=True)),
    _registry("REG_SZ is never expanded",
              [app_paths(REG_SZ, sz(b"%VELNOK_MEDIA%\\Player\\mplayer2.exe"))],
              start_failed(folder_missing=True),
              env={"VELNOK_MEDIA": b"C:\\Media Apps"}),
]

EMPTY = [_registry(f"size zero of type {code} is not found, no fallback",
                   [app_paths(code, b""), *ALT_AT_SETTINGS], not_found())
         for code in (REG_SZ, REG_BINARY, REG_DWORD)]

WRONG_TYPES = [
    *(_registry(f"type {code} under the first key",
                [app_paths(code, data), *ALT_AT_SETTINGS], wrong_type(b"''"))
      for code, data in NOT_SZ),
    *(_registry(f"type {code} under the settings key", [settings(code, data)],
                wrong_type(b"'Player.Path'"))
      for code, data in NOT_SZ[2:]),
    _registry("a 40,000-byte REG_BINARY value",
              [app_paths(REG_BINARY, b"\1" * LARGE)], wrong_type(b"''")),
]

CASES = LOOK_UP + EMPTY + WRONG_TYPES
