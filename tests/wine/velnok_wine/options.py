"""The command line that the end-to-end suite and the installer's suite
share: where the programs and the test tools are, where the suite runs (a
Wine prefix, or this Windows machine), its work folder, and `--restore`,
which puts back what a run on this machine that was ended left changed."""

import argparse
import sys
import tempfile
from pathlib import Path

from . import built_tools
from .prefix import ARCHITECTURES

# The tools that every suite names.
TOOL_HELP = {
    "driver": "the test driver, which starts the programs and answers their "
              "boxes",
    "player": "the stand-in player built for 32-bit Windows",
}


def description(doc):
    """The first paragraph of a module's text, whole."""
    return " ".join(doc.strip().split("\n\n")[0].split())


def parser(doc, programs):
    """A parser with the shared options; `programs` says what the folder
    of --programs holds."""
    result = argparse.ArgumentParser(description=description(doc))
    result.add_argument("--programs", type=Path,
                        help=f"the folder that holds {programs} (with "
                             "--on-windows, the test kit's folder, where the "
                             "test tools are looked for too)")
    result.add_argument("--on-windows", action="store_true",
                        help="run on this Windows machine, elevated, instead "
                             "of in a Wine prefix; what the run changes is "
                             "written to a journal under --work first, and "
                             "put back at its end")
    result.add_argument("--restore", nargs="*", type=Path, metavar="FOLDER",
                        help="on this Windows machine, put back what a run "
                             "that was ended left changed, from the journal "
                             "under --work, and run nothing; each FOLDER "
                             "named is another run's work folder whose "
                             "journal is put back too, the newest journal "
                             "first")
    for tool, text in TOOL_HELP.items():
        result.add_argument(f"--{tool}", help=f"{text} (with --on-windows, "
                                              "by default the one beside the "
                                              "programs)")
    result.add_argument("--work", type=Path,
                        help="the folder for the throw-away prefix, or on "
                             "Windows for the driver's files and the journal "
                             "(with --on-windows, by default a folder in the "
                             "temporary folder)")
    result.add_argument("--arch", choices=ARCHITECTURES,
                        help="the Wine prefix's architecture; on Windows the "
                             "machine's own")
    return result


def safe_output():
    """Output that no text can end a run with: a letter that the
    console's code page (cp1252 on a Windows runner) cannot hold is written
    as an escape; each line goes out as it is printed."""
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace", line_buffering=True)


def finish(parser, work_name, tools, optional=()):
    """Sets the suite's output up (safe_output), parses the arguments and
    fills in what --on-windows finds by itself: each of `tools` beside the
    programs, and the work folder `work_name` in the temporary folder. In
    a Wine prefix each tool but the `optional` ones must be named."""
    safe_output()
    args = parser.parse_args()
    # --restore FOLDER...: whether to put back, and the other folders.
    args.restore_others = args.restore or []
    args.restore = args.restore is not None
    if args.restore:
        args.on_windows = True
    if args.work is None and args.on_windows:
        args.work = Path(tempfile.gettempdir()) / work_name
    elif args.work is None:
        parser.error("--work is needed in a Wine prefix")
    if args.restore:
        return args
    if args.programs is None:
        parser.error("--programs is needed")
    for tool in tools:
        if getattr(args, tool) is None and args.on_windows:
            setattr(args, tool, built_tools.beside(tool, args.programs))
        elif getattr(args, tool) is None and tool not in optional:
            parser.error(f"--{tool} is needed in a Wine prefix")
    return args


def restore(work, others=()):
    """--restore: the changes in the journal under `work` (the machine's
    work folder) and under the work folders `others` (another suite's, as
    given to it: its journal is found where that suite keeps it) put back,
    the newest journal first, each change on its own; exit status 1 when
    some could not be."""
    # winreg, which it writes the registry with, exists only on Windows.
    from .windows_machine import restore_from
    return 0 if restore_from([work, *map(journal_folder, others)]) else 1


def journal_folder(work):
    """Where a suite's run with this work folder keeps its journal: in it,
    or, for the installer's suite, in its machine folder."""
    work = Path(work)
    machine = work / MACHINE_FOLDER
    return machine if machine.is_dir() else work


# The folder of the installer suite's work folder that holds its machine's
# files and journal.
MACHINE_FOLDER = "machine"
