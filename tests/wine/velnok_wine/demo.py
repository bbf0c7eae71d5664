"""Runs both programs in a demo Wine prefix as a user would, and prints what
the user sees (the box's caption and text) and what the player received.

The prefix is made afresh under build/demo, with the stand-in player
installed as C:\\Media Apps\\Player\\mplayer2.exe and registered.
Run as `python3 -m velnok_wine.demo` with tests/wine on PYTHONPATH.
"""

import argparse
import sys
from pathlib import Path

from . import built_tools
from . import constants as K
from . import driver as D
from .install import built_programs, install
from .prefix import Prefix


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
    log = prefix.host_path(K.DEFAULT_PLAYER_LOG)
    log.unlink(missing_ok=True)
    path = K.program_path(program)
    reports, _ = prefix.script([D.run(f'"{path}"{tail}', app=path,
                                      cwd=K.CLIPS,
                                      env={"VELNOK_PLAYER_LOG":
                                           K.DEFAULT_PLAYER_LOG})])
    runs = D.split_runs(reports)
    if not runs:
        sys.exit(f"demo: the driver reported nothing: {reports}")
    show(title, runs[0], D.read_player_log(log))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", default=built_tools.BUILD)
    parser.add_argument("--driver", default=built_tools.built("driver"))
    parser.add_argument("--player", default=built_tools.built("player"))
    parser.add_argument("--work", default=built_tools.ROOT / "build" / "demo")
    args = parser.parse_args()
    programs = built_programs(args.programs)
    for needed in (*programs.values(), args.driver, args.player):
        if not Path(needed).exists():
            sys.exit(f"demo: {needed} is missing; build the programs first")

    prefix = Prefix(args.work, args.driver)
    print(f"Making a {prefix.describe()} under {args.work} ...\n")
    with prefix:
        install(prefix, {**programs, K.PLAYER: args.player,
                         K.SAMPLE_CLIP: b"a sample clip"})
        prefix.setup([D.register_player()])
        clip = f' "{K.SAMPLE_CLIP}"'
        run(prefix, f"Velnok{clip}", "Velnok", clip)
        run(prefix, f"Velnokw{clip}", "Velnokw", clip)
        run(prefix, "Velnok, with no file name", "Velnok")
        run(prefix, "Velnokw, with no file name", "Velnokw")
        prefix.setup(D.clean_player_keys())
        run(prefix, f"Velnok{clip}, with no player registered", "Velnok",
            clip)
    return 0


if __name__ == "__main__":
    sys.exit(main())
