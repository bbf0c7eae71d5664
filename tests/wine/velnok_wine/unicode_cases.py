"""File names in any script. The programs' manifest asks for the UTF-8 code
page, so a name with letters outside the system's ANSI code page (1252
here) reaches the player intact instead of with "?" for those letters.

The driver starts programs with 8-bit command lines, so these runs start
from the harness itself (through Wine's loader, in a prefix), which hands
the program a Unicode command line; the
player's record holds its own Unicode command line, which must be exactly
the expected one. The player is registered by a Unicode .reg file, so that
its path, too, may be in any script.
"""

import subprocess
import time
from dataclasses import dataclass

from . import constants as K
from .checks import compare_record
from .driver import clean_player_keys, read_player_log

CLIP = "C:\\Clips\\Ελληνικά 日本語 Ünïcödé.mpg"
# A player whose folder is named in Greek and Chinese.
FAR_PLAYER = "C:\\Μέσα 媒体\\mplayer2.exe"


@dataclass(frozen=True)
class UnicodeCase:
    name: str
    program: str
    clip: str = CLIP
    player: str = K.PLAYER

    @property
    def label(self):
        return f"unicode: {self.name}"

    def player_line(self):
        switches = K.SWITCHES[self.program].decode("ascii")
        return f'"{self.player}" {switches} "{self.clip}"'

    def player_argv(self):
        return [self.player, *K.SWITCHES[self.program].decode().split(),
                self.clip]


CASES = [
    UnicodeCase("full screen: Greek, Japanese and accented Latin letters",
                "Velnok"),
    UnicodeCase("window mode: Greek, Japanese and accented Latin letters",
                "Velnokw"),
    UnicodeCase("a player in a folder named in Greek and Chinese", "Velnok",
                player=FAR_PLAYER),
]

# Players the cases need besides the one every suite installs.
PLAYERS = (FAR_PLAYER,)


def _registration(player):
    """A .reg file (UTF-16, as regedit writes them) that registers `player`
    under the key the programs read first."""
    escaped = player.replace("\\", "\\\\")
    key = K.APP_PATHS_KEY.replace("HKLM\\", "HKEY_LOCAL_MACHINE\\", 1)
    text = (f'Windows Registry Editor Version 5.00\n\n[{key}]\n'
            f'@="{escaped}"\n')
    return "\ufeff" + text.replace("\n", "\r\n")


def _register(prefix, player):
    """Registers the player where the 32-bit programs look: the 32-bit
    regedit writes the view they read, under WoW64 too."""
    prefix.setup(clean_player_keys())
    reg = prefix.work / "unicode-player.reg"
    reg.write_text(_registration(player), encoding="utf-16-le")
    regedit = r"C:\windows\syswow64\regedit.exe" if prefix.wow64 else "regedit"
    prefix.run([regedit, "/S", prefix.windows_path(reg)])


def _start(prefix, case, log, timeout=20.0):
    """Runs the program with the clip as its one argument and the player's
    log at `log`; returns its exit status, or None when it has not ended in
    time (a box waits for an answer, since these runs have no driver to
    give one), after ending it."""
    process = prefix.start([K.program_path(case.program), case.clip],
                           env={"VELNOK_PLAYER_LOG": log})
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def _wait_for_record(path, timeout=20.0):
    """The player's log text, once it holds a line: the program does not
    wait for the player, so the player may still be starting."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.read_bytes().endswith(b"\n"):
            return True
        time.sleep(0.05)
    return False


def run_case(prefix, index, case):
    """One case, with a player's log of its own, which must not be there
    yet."""
    _register(prefix, case.player)
    win_log = f"{K.LOG_DIR}\\unicode-{index}.txt"
    prefix.claim(win_log)
    log = prefix.host_path(win_log)
    status = _start(prefix, case, win_log)
    if status != 0:
        return [f"the program ended with {status}, expected 0" if status
                is not None else "the program did not end in time: a box waiting "
                "for an answer?"]
    if not _wait_for_record(log):
        return ["the player did not start"]
    return compare_record(read_player_log(log), [
        ("Unicode command line", "cmdline_w", case.player_line()),
        ("arguments", "argv", case.player_argv())])


def unicode_cases(prefix, chosen=lambda label: True):
    """Runs every chosen case (by its label); yields (label, problems). An
    error in one case is its failure; the next still runs."""
    for index, case in enumerate(CASES):
        if not chosen(case.label):
            continue
        try:
            problems = run_case(prefix, index, case)
        except Exception as error:  # noqa: BLE001 - this case's failure only
            problems = [f"stopped by {type(error).__name__}: {error}"]
        yield case.label, problems
