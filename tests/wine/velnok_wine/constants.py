"""The one home of every name and number that the harness shares: registry
codes and keys, where things are installed in a prefix, and the texts the
programs show, these read from the list of programs,
variants/variants.json. Windows paths are text; `driver.ansi` turns them
into the bytes of the prefix's code page (1252)."""

import sys
from pathlib import Path

# The test kit carries the list and its reader beside this module; the
# repository has them in variants/. (The kit may be unpacked anywhere, at a
# drive's root too, where this folder has fewer parents.)
_HERE = Path(__file__).resolve().parent
_LIST_DIR = next(path for path in (_HERE, _HERE.parent.parent.parent / "variants")
                 if (path / "variant_list.py").exists())
sys.path.insert(0, str(_LIST_DIR))
import variant_list  # noqa: E402

VARIANTS_FILE = variant_list.LIST
_VARIANTS = variant_list.variants()

# ---------------------------------------------------------------- registry

REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = \
    0, 1, 2, 3, 4, 7
HKEY_LOCAL_MACHINE = 0x80000002
KEY_READ = 0x20019

# The registry views of a 64-bit system, as the driver takes them; a value
# written with no view lands where a 32-bit program looks by default.
VIEW_32, VIEW_64 = "32", "64"
VIEWS = (VIEW_32, VIEW_64)

APP_PATHS_KEY = (r"HKLM\Software\Microsoft\Windows\CurrentVersion"
                 r"\App Paths\mplayer2.exe")
SETTINGS_KEY = r"HKLM\Software\Microsoft\Multimedia\MPlayer2"
SETTINGS_VALUE = "Player.Path"
AEDEBUG_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"
# The system's error reporting, turned off for a run and told to show no
# box: (value name, DWORD data), in both views.
WER_KEY = r"HKLM\Software\Microsoft\Windows\Windows Error Reporting"
WER_SETTINGS = (("Disabled", 1), ("DontShowUI", 1))
# A debugger that does not exist, started automatically: the unhandled-
# exception filter then answers as on a machine without one.
NO_DEBUGGER = r"C:\windows\no-jit-debugger.exe %ld %ld"

# ---------------------------------------------------------------- prefix

INSTALL_DIR = r"C:\Program Files\Velnok"
# Where the package installs the programs on 64-bit Windows.
INSTALL_DIR_WOW64 = r"C:\Program Files (x86)\Velnok"
# The programs, the main one first.
PROGRAMS = tuple(v.program for v in _VARIANTS)
FAULT_PROBE = "FaultProbe"


# The system libraries that a failure report may name, read from the folder
# that 32-bit programs load them from, so that a report's offset can be
# placed in one of their functions.
REPORTED_LIBRARIES = ("msvcrt.dll",)
LIBRARY_DIR_32 = r"C:\windows\system32"
LIBRARY_DIR_WOW64 = r"C:\windows\syswow64"


# The test library that every run finds beside the programs, under the
# names of libraries that the system loads while a box is shown: the
# programs load libraries from the system folder only, so it is never
# loaded. null.dll is the display driver that Wine's headless prefix
# ("null") looks up, of which Wine has no library of its own, so that
# Wine's own load order would take the planted one; uxtheme.dll draws
# themed boxes on Windows and under Wine, where the cases that ask for
# Windows' load order (WINDOWS_LOAD_ORDER) would take it too.
PLANTED_LIBRARIES = ("null.dll", "uxtheme.dll")
# The variable that names the file a planted library writes its path to
# when it is loaded.
PLANTED_RECORD = "VELNOK_PLANTED"
# Wine's load order for the planted names as Windows has it: a library
# beside the program before the system's own. Windows ignores the variable.
WINDOWS_LOAD_ORDER = {"WINEDLLOVERRIDES": "uxtheme=n,b"}


def program_path(program):
    """Where a program (or the fault probe) is installed in a prefix."""
    return f"{INSTALL_DIR}\\{program}.exe"


PLAYER = r"C:\Media Apps\Player\mplayer2.exe"
# A second copy of the stand-in player, registered under the settings key
# only, so that the player's record tells which key was read.
ALT_PLAYER = r"C:\Media Apps\Settings Player\mplayer2.exe"
MISSING_PLAYER = r"C:\Media Apps\Player\missing.exe"
# The stand-in player built for 64-bit Windows.
PLAYER_64 = r"C:\Media Apps\Player 64\mplayer2.exe"
# A 32-bit player registered under the system folder: a 32-bit program that
# starts it is redirected to SYSWOW64_PLAYER on a 64-bit system.
SYSTEM32_PLAYER = r"C:\windows\system32\mplayer2.exe"
SYSWOW64_PLAYER = r"C:\windows\syswow64\mplayer2.exe"
# The stand-in player under the name of the system's error reporting's
# process: the driver must see it among a run's processes, and not count it.
ERROR_REPORTING_PLAYER = r"C:\Media Apps\Error Reporting\WerFault.exe"
# Present in every run: an unquoted player path would start this one.
DECOY = r"C:\Media.exe"

# A case's run's limit, in seconds: a run ends in well under one, but on a
# fresh Windows machine the virus scanner's first look at each program may
# take more than ten.
CASE_SECONDS = 30

CLIPS = r"C:\Clips"
CLIP = r"D:\Clips\harbour walk.mpg"
SAMPLE_CLIP = r"C:\Clips\harbour walk.mpg"
# A folder whose name holds bytes 233 and 160 of code page 1252.
ODD_DIR = "C:\\Clips\\caf\xe9\xa0bar"
LOG_DIR = r"C:\logs"
# The player's log when VELNOK_PLAYER_LOG is not set.
DEFAULT_PLAYER_LOG = r"C:\player-log.txt"
START = r"C:\windows\system32\start.exe"

# ---------------------------------------------------------------- texts

TITLES = {v.program: v.title.encode("ascii") for v in _VARIANTS}
# The switches between the quoted player and the quoted file name, without
# the blanks on either side.
SWITCHES = {v.program: v.switch_text.strip().encode("ascii")
            for v in _VARIANTS}
# Each program's verb on the video types: (verb key, menu text, program).
VERBS = tuple((v.verb, v.caption, v.program) for v in _VARIANTS)
USAGE = (b"Usage:  Velnok  <FileName>\r\r"
         b"Where <FileName> is the name of the file that you want to play with"
         b"\r" b"the Windows Media Player.")
ERROR_CAPTION = b"Error"
NOT_FOUND = b"Windows Media Player not found!!!"
START_FAILED = b"Windows Media Player could not be started:\r"
# Wine's message for error 2, without its line break.
FILE_NOT_FOUND = b"File not found."
FAILURE_CAPTION = b"Application Error"
