"""Putting programs and files where the programs run (a prefix, or this
Windows machine): the one way every user of the harness does it."""

import shutil
from pathlib import Path

from .constants import PROGRAMS, program_path


def install(prefix, files, folders=()):
    """Puts each file at its Windows path, making the folders on the way:
    `files` maps a Windows path to a host file to copy or to the bytes to
    write. Makes each of `folders`, empty, besides. Each path is claimed
    first (machine.py)."""
    for win_path, source in files.items():
        prefix.claim(win_path)
        target = prefix.host_path(win_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(source, bytes):
            target.write_bytes(source)
        else:
            shutil.copyfile(source, target)
    for folder in folders:
        prefix.claim(folder)
        prefix.host_path(folder).mkdir(parents=True, exist_ok=True)


def built_programs(folder):
    """The built programs in a build folder, by where they are installed."""
    return {program_path(p): Path(folder) / f"{p}.exe" for p in PROGRAMS}
