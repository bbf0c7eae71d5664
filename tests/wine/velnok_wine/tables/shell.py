"""The program started by the system's shell, as a user's double click
would: through a file association whose command is the installed program
with "%1", for a clip with a blank in its name. The command processor's
`start` hands the clip to the shell, under Wine as on Windows."""

from ..case import PLAYER_AT_APP_PATHS, Case, played_file
from ..constants import REG_SZ, program_path
from ..driver import Value, ansi, sz

CLIP = r"C:\Clips\harbour walk.velnokclip"
COMMAND = f'"{program_path("Velnok")}" "%1"'
CMD = r"C:\windows\system32\cmd.exe"

CASES = [
    Case("shell", "open a clip through its file association",
         f' /c start "" /wait "{CLIP}"'.encode(), played_file(ansi(CLIP)),
         arg0=b"cmd", app=CMD,
         registry=PLAYER_AT_APP_PATHS + (
             Value(r"HKCR\.velnokclip", "", REG_SZ, sz("Velnok.Clip")),
             Value(r"HKCR\Velnok.Clip\shell\open\command", "", REG_SZ,
                   sz(COMMAND))),
         files=((CLIP, b"not really a clip"),)),
]
