"""What only a 64-bit system shows: the 32-bit programs run under WoW64,
where the machine's software keys have two views and the system folder is
redirected. App Paths is shared by both views; the settings key is not,
and the programs read the 32-bit one."""

from ..case import (CLIP_ARG, PLAYER, QUOTED_CLIP, Case, app_paths,
                    not_found, played_file, settings)
from ..constants import (ALT_PLAYER, PLAYER_64, REG_SZ, SYSTEM32_PLAYER,
                         SYSWOW64_PLAYER, VIEW_32, VIEW_64)
from ..driver import ansi, sz


def _wow64(name, registry, expect):
    return Case("wow64", name, QUOTED_CLIP, expect,
                registry=tuple(registry), wow64_only=True)


CASES = [
    _wow64("App Paths written in the 64-bit view is found",
           [app_paths(REG_SZ, sz(PLAYER), VIEW_64)], played_file(CLIP_ARG)),
    _wow64("Player.Path only in the 64-bit view is not found",
           [settings(REG_SZ, sz(PLAYER), VIEW_64)], not_found()),
    _wow64("Player.Path in both views: the 32-bit one is used",
           [settings(REG_SZ, sz(PLAYER), VIEW_64),
            settings(REG_SZ, sz(ALT_PLAYER), VIEW_32)],
           played_file(CLIP_ARG, player=ansi(ALT_PLAYER))),
    _wow64("a 64-bit player gets the exact command line",
           [app_paths(REG_SZ, sz(PLAYER_64))],
           played_file(CLIP_ARG, player=ansi(PLAYER_64))),
    _wow64("a player under System32 is started from SysWOW64",
           [app_paths(REG_SZ, sz(SYSTEM32_PLAYER))],
           played_file(CLIP_ARG, player=ansi(SYSTEM32_PLAYER),
                       module=ansi(SYSWOW64_PLAYER))),
]
