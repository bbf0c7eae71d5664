"""The program started by Wine's shell, as a user's double click would:
through a file association whose command is the installed program with
"%1", for a clip with a blank in its name."""

from ..case import PLAYER_AT_APP_PATHS, Case, played_file
from ..constants import REG_SZ, START, program_path
from ..driver import Value, ansi, sz

CLIP = r"C:\Clips\harbour walk.velnokclip"
COMMAND = f'"{program_path("Velnok")}" "%1"'

CASES = [
    Case("shell", "open a clip through its file association",
         f' /wait "{CLIP}"'.encode(), played_file(ansi(CLIP)),
         arg0=b"start", app=START,
         registry=PLAYER_AT_APP_PATHS + (
             Value(r"HKCR\.velnokclip", "", REG_SZ, sz("Velnok.Clip")),
             Value(r"HKCR\Velnok.Clip\shell\open\command", "", REG_SZ,
                   sz(COMMAND))),
         files=((CLIP, b"not really a clip"),)),
]
