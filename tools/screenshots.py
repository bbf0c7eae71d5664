"""Photographs the three boxes that Velnok can show, for the README.

Starts a private X server (Xvfb), makes a Wine prefix under
build/screenshots that draws on it through Wine's X11 driver, starts
Velnok.exe in each situation, waits until its box is up and fully drawn,
captures just that window into docs/screenshots/, presses OK, and cleans up.
Needs the Wine harness (tests/wine) on PYTHONPATH, as `make screenshots`
sets it.
"""

import argparse
import os
import re
import subprocess
import sys
import time
from pathlib import Path

from velnok_wine import built_tools
from velnok_wine import constants as K
from velnok_wine import driver as D
from velnok_wine.install import install
from velnok_wine.machine import MachineError
from velnok_wine.prefix import Prefix
from velnok_wine.tables.ends import WRONG_TYPE

ROOT = Path(__file__).resolve().parents[1]
PROGRAM = K.program_path("Velnok")

# There is no window manager on the X server. A window that Wine leaves to
# one has no title bar at all; unmanaged, Wine draws the whole frame itself,
# caption included. Without take-focus messages from a window manager, Wine
# follows the X input focus instead, which is how the box is made active.
X11_SETTINGS = [
    D.regset(D.Value(r"HKCU\Software\Wine\X11 Driver", name, K.REG_SZ,
                     D.sz("N"))) for name in ("Managed", "UseTakeFocus")]

# Debian's fonts-wine puts Wine's own fonts where this Wine does not look;
# in the prefix's Fonts folder it finds them. Tahoma is the boxes' face,
# Marlett draws the close button's cross.
WINE_FONTS = Path("/usr/share/wine/fonts")
FONTS = ("tahoma.ttf", "tahomabd.ttf", "marlett.ttf")
FONTS_DIR = r"C:\windows\Fonts"

TOOLS = ("/usr/bin/Xvfb", "/usr/bin/import", "/usr/bin/xwininfo",
         "/usr/bin/xdotool", *(WINE_FONTS / font for font in FONTS))

# name of the picture, the box's caption, the program's argument, and the
# registry state that leads to the box
SHOTS = [
    ("usage", K.TITLES["Velnok"].decode(), None, D.clean_player_keys()),
    ("not-found", K.ERROR_CAPTION.decode(), K.SAMPLE_CLIP,
     D.clean_player_keys()),
    ("failure-report", K.FAILURE_CAPTION.decode(), K.SAMPLE_CLIP,
     [D.regset(value) for value in WRONG_TYPE]),
]

# a line of `xwininfo -root -tree`, such as
#   0xa00001 "Error": ("velnok.exe" "velnok.exe")  263x115+380+326  +380+326
WINDOW_LINE = re.compile(
    r'^\s*(0x[0-9a-f]+) "(.*)": \("velnok\.exe" "[^"]*"\)\s+(\d+)x(\d+)')


class Display:
    """A private Xvfb server; its number is chosen by the server itself
    (-displayfd), so that it never collides with another one."""

    def __init__(self, log):
        read_end, write_end = os.pipe()
        with open(log, "wb") as err:
            self.server = subprocess.Popen(
                ["/usr/bin/Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "1024x768x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=[write_end], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=err)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            byte = os.read(read_end, 1)
            if not byte:
                break
            number += byte
        os.close(read_end)
        if not number.strip():
            self.close()
            sys.exit(f"screenshots: Xvfb did not start; see {log}")
        self.name = ":" + number.decode("ascii").strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        try:
            info = self.x("/usr/bin/xwininfo", "-root").decode("ascii")
            self.root = re.search(r"Window id: (0x[0-9a-f]+)", info).group(1)
        except Exception:
            self.close()
            raise

    def x(self, *command):
        """Runs an X client against this display; returns its output."""
        return subprocess.run(command, env=self.env, check=True,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE).stdout

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def find_box(display, caption):
    """The X window of the program's box with that caption, once mapped."""
    tree = display.x("/usr/bin/xwininfo", "-root", "-tree").decode("latin-1")
    for line in tree.splitlines():
        match = WINDOW_LINE.match(line)
        if not match or match.group(2) != caption:
            continue
        if int(match.group(3)) > 1 and int(match.group(4)) > 1:
            info = display.x("/usr/bin/xwininfo", "-id", match.group(1))
            if b"IsViewable" in info:
                return match.group(1)
    return None


def wait_for(what, probe, seconds):
    """Polls `probe` until it gives something; Wine's first start of a
    program in a prefix can take a few seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    raise MachineError(f"{what}: not seen within {seconds} s")


def capture(display, window):
    """The window's picture once it is fully drawn: two captures in a row
    alike, since a box is mapped before its text and button are painted."""
    def grab():
        return display.x("/usr/bin/import", "-window", window, "-strip",
                         "png:-")

    previous = grab()
    for _ in range(50):
        time.sleep(0.2)
        current = grab()
        if current == previous:
            return current
        previous = current
    raise MachineError(f"window {window} never stopped changing")


def shoot(prefix, display, name, caption, argument, registry, out):
    prefix.setup(registry)
    command = ["wine", PROGRAM] + ([argument] if argument else [])
    with open(prefix.work / f"{name}.log", "wb") as log:
        program = subprocess.Popen(command, env=prefix.env,
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=log)
    try:
        window = wait_for(f"the {caption!r} box",
                          lambda: find_box(display, caption), 60)
        # Made active, the box is drawn as the user sees it on a desktop,
        # not greyed. Wine repaints the caption only on a change of the
        # foreground window: the focus goes to the box, away, and back.
        for target in (window, display.root, window):
            display.x("/usr/bin/xdotool", "windowfocus", "--sync", target)
        picture = capture(display, window)
        (out / f"{name}.png").write_bytes(picture)
        # OK has the keyboard focus in the active box: Enter presses it.
        display.x("/usr/bin/xdotool", "key", "Return")
        program.wait(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    print(f"  {name}.png: the [{caption}] box, exit {program.returncode}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", default=built_tools.BUILD)
    parser.add_argument("--driver", default=built_tools.built("driver"))
    parser.add_argument("--player", default=built_tools.built("player"))
    parser.add_argument("--work", default=ROOT / "build" / "screenshots")
    parser.add_argument("--out", default=ROOT / "docs" / "screenshots")
    args = parser.parse_args()
    velnok = Path(args.programs) / "Velnok.exe"
    for needed in (velnok, args.driver, args.player, *TOOLS):
        if not Path(needed).exists():
            sys.exit(f"screenshots: {needed} is missing; "
                     "run `make screenshots`, which builds and installs it")
    work = Path(args.work).resolve()
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    work.mkdir(parents=True, exist_ok=True)

    with Display(work / "xvfb.log") as display:
        print(f"Making a Wine prefix under {work} on display {display.name}")
        with Prefix(work, args.driver, display=display.name) as prefix:
            install(prefix, {
                PROGRAM: velnok, K.PLAYER: args.player,
                K.SAMPLE_CLIP: b"a sample clip",
                **{f"{FONTS_DIR}\\{font}": WINE_FONTS / font
                   for font in FONTS}})
            prefix.setup(X11_SETTINGS)
            for shot in SHOTS:
                shoot(prefix, display, *shot, out)
    print(f"Saved in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
