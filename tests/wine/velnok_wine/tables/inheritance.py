"""What the player inherits from the launcher."""

from ..case import Case, played_file
from ..constants import ODD_DIR
from ..driver import ansi

PROBE = b"probe \xa0\xe9 %PATH% value"

CASES = [
    Case("inheritance", "environment and current directory reach the player",
         b" clip.mpg",
         played_file(b"clip.mpg", cwd=ansi(ODD_DIR), probe=PROBE),
         cwd=ODD_DIR, env={"VELNOK_PROBE": PROBE}),
]
