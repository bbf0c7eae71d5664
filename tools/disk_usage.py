"""Measures what each part of build/ takes on the disk and writes the table
of it into CONTRIBUTING.md, between its disk marks, and the total into the
marks of both pages.

Run it (`make disk-usage`) after the targets whose parts it lists: `make
check`, `make bench`, `make fuzz`, `make demo`, `make screenshots` and
`make dist`. A part that is not there is measured as nothing, and the
table says which targets had run.
"""
import glob
import os
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PAGE = ROOT / "CONTRIBUTING.md"
README = ROOT / "README.md"
BEGIN, END = "<!-- disk:begin", "<!-- disk:end -->"
TOTAL_MARK = re.compile(r"(<!-- disk:total -->)([^<]*)(<!-- /disk:total -->)")

# (what, the folders it is, whether the row gives each folder's size
# rather than their sum)
ROWS = [
    ("the Windows build, with the suites' work folders", ["build/win32"], False),
    ("of which each 32-bit prefix (the Wine suite's, the installer suite's)",
     ["build/win32/*_32bit*"], True),
    ("of which each 64-bit prefix", ["build/win32/*_64bit*"], True),
    ("of which the test kit's suite, run from the unpacked kit (64-bit)",
     ["build/win32/kit-standalone"], False),
    ("the host build (unit tests, sanitizers, the build against a changed list)",
     ["build/host"], False),
    ("the bench's build and its 32-bit prefix", ["build/bench", "build/bench-run"], False),
    ("the demo's 32-bit prefix", ["build/demo"], False),
    ("the screenshots' 32-bit prefix", ["build/screenshots"], False),
    ("the fuzz build", ["build/fuzz"], False),
    ("the line-table build, the logs of `make check`, the release",
     ["build/own-code", "build/logs", "dist"], False),
]


def size_of(path):
    """Bytes on the disk under `path`, each file once (Wine's prefixes hold
    hard links), symbolic links not followed."""
    seen, total = set(), 0
    for folder, _, files in os.walk(path):
        for name in files:
            info = os.lstat(os.path.join(folder, name))
            if (info.st_dev, info.st_ino) not in seen:
                seen.add((info.st_dev, info.st_ino))
                total += info.st_blocks * 512
    return total


def shown(size):
    if size == 0:
        return "not made"
    if size >= 1e9:
        return f"{size / 1e9:.1f} GB"
    return f"{max(1, round(size / 1e6))} MB"


def measure():
    rows = []
    for what, patterns, each in ROWS:
        paths = [p for pattern in patterns for p in sorted(glob.glob(str(ROOT / pattern)))]
        sizes = [size_of(p) for p in paths]
        size = max(sizes, default=0) if each else sum(sizes)
        where = ", ".join(f"`{p}`" for p in patterns)
        rows.append((what, where, size))
    return rows, size_of(ROOT / "build") + size_of(ROOT / "dist")


def block(rows, total):
    lines = [f"{BEGIN}: made by `make disk-usage`; edit tools/disk_usage.py, not this block -->",
             "The disk each part takes, as `make disk-usage` measured it after `make",
             "check`, `make bench`, `make fuzz`, `make demo`, `make screenshots` and",
             f"`make dist` ({shown(total)} in all, nearly all of it Wine prefixes, each",
             "kept for a look after the run; a part \"not made\" was not there):",
             "",
             "| What | Where | Size |",
             "|---|---|---|"]
    lines += [f"| {what} | {where} | {shown(size)} |" for what, where, size in rows]
    lines.append(END)
    return lines


def rewrite(page, lines):
    text = page.read_text(encoding="utf-8").splitlines()
    starts = [i for i, line in enumerate(text) if line.startswith(BEGIN)]
    ends = [i for i, line in enumerate(text) if line.startswith(END)]
    if len(starts) != 1 or len(ends) != 1 or ends[0] < starts[0]:
        sys.exit(f"disk_usage: {page.name} has no one disk block between "
                 f"{BEGIN} and {END}")
    text[starts[0]:ends[0] + 1] = lines
    page.write_text("\n".join(text) + "\n", encoding="utf-8")


def main():
    rows, total = measure()
    rewrite(PAGE, block(rows, total))
    rounded = f"{max(1, round(total / 1e9))} GB"
    for page in (README, PAGE):
        text = page.read_text(encoding="utf-8")
        page.write_text(TOTAL_MARK.sub(lambda m: m.group(1) + rounded + m.group(3),
                                       text), encoding="utf-8")
    print(f"disk: {shown(total)} in build/ and dist/; the table in "
          f"{PAGE.name} and the README's total made again")


if __name__ == "__main__":
    main()
