#!/usr/bin/python3
"""Runs both programs in a demo Wine prefix as a user would, and prints what
the user sees (the box's caption and text) and what the player received.

The prefix is made afresh under build/demo, with the stand-in player
installed as C:\\Media Apps\\Player\\mplayer2.exe and registered.
"""

import argparse
import shutil
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, str(Path(__file__).resolve().parent))

import prefix as P  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
WIN32 = ROOT / "build" / "win32"
INSTALL_DIR = r"C:\Program Files\Velnok"
SAMPLE = r"C:\Clips\harbour walk.mpg"
PLAYER_LOG = r"C:\player-log.txt"


def install(prefix, programs):
    for program in ("Velnok", "Velnokw"):
        target = prefix.unix_path(f"{INSTALL_DIR}\\{program}.exe")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(Path(programs) / f"{program}.exe", target)
    sample = prefix.unix_path(SAMPLE)
    sample.parent.mkdir(parents=True, exist_ok=True)
    sample.write_bytes(b"a sample clip")


def text_lines(data):
    """A box text as the lines the user reads: CR, LF or CR LF end a line."""
    text = data.decode("cp1252").replace("\r\n", "\n").replace("\r", "\n")
    return text.split("\n")


def show(title, result, records):
    print(title)
    if not result.boxes:
        print("  box:     none")
    for caption, text in result.boxes:
        lines = text_lines(text)
        print(f"  box:     [{caption.decode('cp1252')}] {lines[0]}")
        for line in lines[1:]:
            print(f"           {line}".rstrip())
    if records:
        for record in records:
            print(f"  player:  {record['cmdline'].decode('cp1252')}")
    else:
        print("  player:  not started")
    print(f"  exit:    {result.status}")
    print()


def run(prefix, title, program, tail=""):
    """Runs one program as the shell would start it; shows what came of it."""
    log = prefix.unix_path(PLAYER_LOG)
    log.unlink(missing_ok=True)
    path = f"{INSTALL_DIR}\\{program}.exe"
    reports, _ = prefix.script([P.run(f'"{path}"{tail}'.encode("cp1252"),
                                      app=path, cwd=r"C:\Clips",
                                      env={"VELNOK_PLAYER_LOG": PLAYER_LOG})])
    runs = P.split_runs(reports)
    if not runs:
        sys.exit(f"demo: the driver reported nothing: {reports}")
    show(title, runs[0], P.read_player_log(log))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", default=WIN32)
    parser.add_argument("--driver",
                        default=WIN32 / "tests/wine/velnok_test_driver.exe")
    parser.add_argument("--player",
                        default=WIN32 / "tests/wine/velnok_stand_in_player.exe")
    parser.add_argument("--work", default=ROOT / "build" / "demo")
    args = parser.parse_args()
    for needed in (Path(args.programs) / "Velnok.exe", args.driver,
                   args.player):
        if not Path(needed).exists():
            sys.exit(f"demo: {needed} is missing; build the programs first")

    print(f"Making a Wine prefix under {args.work} ...\n")
    with P.Prefix(args.work, args.driver, args.player) as prefix:
        install(prefix, args.programs)
        prefix.setup([P.register_player()])
        clip = f' "{SAMPLE}"'
        run(prefix, f"Velnok{clip}", "Velnok", clip)
        run(prefix, f"Velnokw{clip}", "Velnokw", clip)
        run(prefix, "Velnok, with no file name", "Velnok")
        run(prefix, "Velnokw, with no file name", "Velnokw")
        prefix.setup(P.clean_player_keys())
        run(prefix, f"Velnok{clip}, with no player registered", "Velnok",
            clip)
    return 0


if __name__ == "__main__":
    sys.exit(main())
