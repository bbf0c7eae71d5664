"""File names in any script. The programs' manifest asks for the UTF-8 code
page, so a name with letters outside the system's ANSI code page (1252
here) reaches the player intact instead of with "?" for those letters.

The driver starts these runs with a Unicode command line (its `--wide`
runs), in a job of their own like every other run, their boxes answered;
the player's record holds its own Unicode command line, which must be
exactly the expected one. The player is registered by a Unicode .reg file,
imported by `reg import` into the 32-bit view that the programs read, so
that its path, too, may be in any script.
"""

from dataclasses import dataclass

from . import constants as K
from . import driver as D
from .checks import compare_record, error_reporting_problems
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
    # Never expected here: the system's error reporting leaves the case
    # unsettled (checks.error_reporting_problems).
    error_reporting = False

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
    """Registers the player where the 32-bit programs look: `reg import`
    into the 32-bit view (the system folder of a 64-bit Windows may hold
    no 32-bit regedit), started by the driver with the file's name as
    Unicode, which the user's temporary folder may need."""
    prefix.setup(clean_player_keys())
    reg = prefix.work / "unicode-player.reg"
    reg.write_text(_registration(player), encoding="utf-16-le")
    command = f'reg import "{prefix.windows_path(reg)}" /reg:32'
    runs = D.split_runs(prefix.setup([D.run(command, wide=True,
                                            timeout=RUN_SECONDS)]))
    if not runs or runs[0].status != 0:
        raise RuntimeError(f"{command}: {runs[0].end if runs else 'no run'}")


# The longest a case's run, or the import, may take, in seconds.
RUN_SECONDS = 20


def _start(prefix, case, log):
    """Runs the program with the clip as its one argument, as Unicode, and
    the player's log at `log`; returns its run's result."""
    line = f'"{K.program_path(case.program)}" "{case.clip}"'
    reports, _ = prefix.script([D.run(line, cwd=K.CLIPS, wide=True,
                                      env={"VELNOK_PLAYER_LOG": log},
                                      timeout=RUN_SECONDS)])
    runs = D.split_runs(reports)
    if not runs:
        raise RuntimeError(f"no report from the driver: {reports}")
    return runs[0]


def run_case(prefix, index, case):
    """One case, with a player's log of its own, which must not be there
    yet."""
    _register(prefix, case.player)
    win_log = f"{K.LOG_DIR}\\unicode-{index}.txt"
    prefix.claim(win_log)
    run = _start(prefix, case, win_log)
    problems = error_reporting_problems(case, run)
    if run.timed_out or run.status != 0 or run.boxes:
        ended = "was ended at its limit" if run.timed_out else \
            f"ended with {run.status}"
        return problems + [f"the program showed {run.boxes} and {ended}, "
                           "expected no box and 0"]
    # The driver waited for the player too: its record is written.
    return problems + compare_record(read_player_log(prefix.host_path(win_log)), [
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
