"""The README's measured figures: one block of the README (or of the one
page of docs/ it has moved to), between the markers BEGIN and END, made
from bench/REPORT.md alone. The bench rewrites
it whenever it writes the report (`make bench`, and `make report-sizes`,
which makes only the report's size figure again), so that the README never
quotes a figure by hand; tests/pe/report_figures_test.py holds the block to
the report. Moving the block elsewhere in the README, or into another page,
needs nothing but its markers carried along.

Usage: readme_block.py [--report REPORT] [--readme README] [--check]:
rewrites the block from the report; with --check, only says whether it is
up to date (exit status 1 when not).
"""

import argparse
import os
import re
import sys
import textwrap
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
REPORT = HERE / "REPORT.md"
README = ROOT / "README.md"
BEGIN = "<!-- bench:begin: made by `make bench` from bench/REPORT.md; " \
        "edit bench/readme_block.py, not this block -->"
END = "<!-- bench:end -->"
# The command that makes the block and the report's sizes again from the
# build in a few seconds, without the timed runs.
MEND = "make report-sizes"
WIDTH = 76
# The report's headings of its figures.
SIZE_HEADING = "## 1. "
LATENCY_HEADING = "## 2. "
COST_HEADING = "## 3. "
EARLIER_HEADING = "## 5. "

# How the README names each component of the report's table.
COMPONENT_NAMES = {
    "own code": "the programs' own code",
    "resources": "the resources (version block, manifest and icon)",
    "imports": "the imports",
    "memmove and strlen": "the programs' own memmove and strlen",
    "libgcc and mingw-w64's helpers": "the library helpers",
    "start-up": "the start-up",
}

class ReportError(Exception):
    """The report lacks a figure the block quotes."""


def section(text, heading):
    """The lines of a Markdown section: from its heading to the next one of
    the same level, the heading included, without trailing blank lines."""
    lines = text.splitlines()
    try:
        start = next(i for i, line in enumerate(lines)
                     if line.startswith(heading))
    except StopIteration:
        raise ReportError(f"no section {heading!r}") from None
    level = heading.split(" ", 1)[0] + " "
    end = next((i for i in range(start + 1, len(lines))
                if lines[i].startswith(level)), len(lines))
    while lines[end - 1] == "":
        end -= 1
    return lines[start:end]


def replace_section(text, heading, lines):
    """`text` with the section under `heading` replaced by `lines`."""
    old = section(text, heading)
    all_lines = text.splitlines()
    start = all_lines.index(old[0])
    return "\n".join(all_lines[:start] + list(lines)
                     + all_lines[start + len(old):]) + "\n"


def tables(lines):
    """Each Markdown table among `lines`: a list of rows, each a list of
    cells, the header first and the alignment row left out."""
    found, current = [], []
    for line in [*lines, ""]:
        if line.startswith("|"):
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            if not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
                current.append(cells)
        elif current:
            found.append(current)
            current = []
    return found


def number(cell):
    return int(cell.replace(",", ""))


def search(pattern, text, what):
    match = re.search(pattern, text)
    if not match:
        raise ReportError(f"no {what}")
    return match


def table_with(lines, header_cell):
    for table in tables(lines):
        if header_cell in table[0]:
            return table
    raise ReportError(f"no table with a column {header_cell!r}")


def size_figures(report):
    lines = section(report, SIZE_HEADING)
    text = "\n".join(lines)
    sizes = table_with(lines, "Bytes")
    header = sizes[0]
    programs = [number(row[1]) for row in sizes[1:]]
    floors = [number(sizes[1][i]) for i, cell in enumerate(header)
              if cell.endswith("launcher")]
    goal = search(r"≤ ([\d,]+) bytes \(([^)]+)\)", text, "size goal")
    bss = search(r"Velnok\.exe by section[^\n]*\.bss (\d{1,3}(?:,\d{3})*)", text,
                 "static storage of Velnok.exe")
    components = next(t for t in tables(lines) if t[0][0] == "Component")
    columns = components[0]
    in_file = []
    for row in components[1:]:
        total = number(row[columns.index("All")])
        if ".bss" in columns:
            total -= number(row[columns.index(".bss")])
        in_file.append((component_name(row[0]), total))
    return {"programs": programs, "floors": floors,
            "goal": goal.group(1), "goal_unit": goal.group(2),
            "met": all(row[-1] == "met" for row in sizes[1:]),
            "bss": bss.group(1), "components": in_file}


def component_name(label):
    for start, name in COMPONENT_NAMES.items():
        if label.startswith(start):
            return name
    return label


def latency_figures(report):
    lines = section(report, LATENCY_HEADING)
    text = "\n".join(lines)
    runs = search(r"(\d+) batches, each one driver process that starts "
                  r"every launcher (\d+) times after (\d+) warm-up", text,
                  "count of batches and runs")
    spans = table_with(lines, "Min–max (ms)")
    column = spans[0].index("Min–max (ms)")
    lows_highs = [row[column].split("–") for row in spans[1:]]
    ratios = {}
    for row in table_with(lines, "Median of the batches")[1:]:
        ratios[row[0]] = {"median": row[1].strip("*"), "quartiles": row[2],
                          "range": row[3], "met": row[5] == "met"}
    return {"batches": int(runs.group(1)), "per_batch": int(runs.group(2)),
            "warmup": int(runs.group(3)),
            "fastest": min((low for low, _ in lows_highs), key=float),
            "slowest": max((high for _, high in lows_highs), key=float),
            "ratios": ratios}


def cost_figures(report):
    text = "\n".join(section(report, COST_HEADING))
    growth = search(r"\*\*(\d+\.\d+)\*\*; goal ≤ ([\d.]+) \(linear\): (met|"
                    r"\*\*not met\*\*)", text, "growth of the host cost")
    return {"growth": growth.group(1), "limit": growth.group(2),
            "linear": growth.group(3) == "met"}


def earlier_runs(report):
    """The sentence on earlier runs, from the report's record of them."""
    try:
        lines = section(report, EARLIER_HEADING)
    except ReportError:
        return ""
    record = {}
    for line in lines:
        name, colon, values = line.partition(": ")
        if colon and name.startswith("Velnok.exe / ") and line.endswith("."):
            record[name.removeprefix("Velnok.exe / ")] = values[:-1].split(", ")
    parts = []
    for floor, note in (("minimal launcher", " (the first four before the "
                         "failure path was prepared at start-up)"),
                        ("registry launcher", "")):
        if record.get(floor):
            parts.append(f"against the {floor} {joined(record[floor])}{note}")
    return f"Earlier runs of the bench gave, {', and '.join(parts)}; " \
        if parts else ""


def bench_time(report):
    match = re.search(r"The bench took (\d+) s", report)
    return int(match.group(1)) if match else None


def joined(items):
    return items[0] if len(items) == 1 else \
        ", ".join(items[:-1]) + " and " + items[-1]


def size_item(sizes):
    programs = sorted(set(sizes["programs"]))
    each = " and ".join(f"{size:,}" for size in programs)
    verdict = "within the goal" if sizes["met"] else "over the goal"
    first, *rest = sizes["components"]
    parts = [f"{first[0]} takes {first[1]:,} bytes",
             *(f"{name} {size:,}" for name, size in rest)]
    return (f"size: {each} bytes per program, {verdict} of "
            f"{sizes['goal']} ({sizes['goal_unit']}); the floors are "
            f"{joined([f'{f:,}' for f in sizes['floors']])} bytes. No "
            f"exception runtime is linked, and nothing of the C run-time "
            f"DLL is imported; of the file's content, {joined(parts)}. "
            f"Their static storage, which takes no room in the file, is "
            f"{sizes['bss']} bytes: most of it the run's texts (the "
            f"player's path and command line, the message of a failed "
            f"start, the stored form of an expandable path, and two tokens "
            f"of the argument rule, all in the one record of a run, "
            f"`launcher/program_state.h`), kept there rather than on the "
            f"stack "
            f"(below);")


def latency_items(latency, goal_text):
    ratios = latency["ratios"]
    registry = ratios["Velnok.exe / registry launcher"]
    minimal = ratios["Velnok.exe / minimal launcher"]
    read = ratios["registry launcher / minimal launcher"]
    batches, per_batch = latency["batches"], latency["per_batch"]

    def against(ratio):
        return ("the goal of " + goal_text + " is met against this floor"
                if ratio["met"] else "over the goal")

    head = (f"launch latency under Wine: each launcher ran "
            f"{batches * per_batch} times, in {batches} interleaved batches "
            f"of {per_batch} (each after {latency['warmup']} untimed "
            f"warm-up turns); each ratio is the median of the {batches} "
            f"batches' ratios of medians, with the batches' quartiles and "
            f"range:")
    registry_item = (f"against the registry launcher, which does the same "
                     f"unavoidable work as the programs, "
                     f"**{registry['median']}** (quartiles "
                     f"{registry['quartiles']}, range {registry['range']}): "
                     f"{against(registry)};")
    minimal_item = (f"against the minimal launcher, **{minimal['median']}** "
                    f"({minimal['quartiles']}, range {minimal['range']}): "
                    f"{against(minimal)}. This floor skips loading the "
                    f"registry library (advapi32 and what it loads) and "
                    f"reading one value, which by itself costs "
                    f"{read['median']} ({read['quartiles']}), the registry "
                    f"launcher over the minimal one.")
    return head, [registry_item, minimal_item]


def proven(latency, goal):
    registry = latency["ratios"]["Velnok.exe / registry launcher"]
    highest = float(registry["range"].split("–")[1])
    if not registry["met"]:
        return "the goal is not met against the registry launcher."
    if highest >= goal:
        return (f"the batches' range reaches {goal:.2f}, so the goal is met "
                f"by the median against the registry launcher, not proven.")
    return "every batch is within the goal against the registry launcher."


def latency_note(latency, goal, seconds, earlier):
    took = (f" The latest `make bench` took {seconds // 60}{KEEP}min{KEEP}"
            f"{seconds % 60}{KEEP}s, its builds aside." if seconds else "")
    verdict = proven(latency, goal)
    if not earlier:
        verdict = verdict[0].upper() + verdict[1:]
    return (f"{earlier}{verdict} In the latest run "
            f"a single run took {latency['fastest']}{KEEP}to{KEEP}"
            f"{latency['slowest']}{KEEP}ms (the report's fastest and slowest of "
            f"all three launchers). Under Wine a process's start sometimes "
            f"waits about 50 ms more, which in earlier runs put the runs of "
            f"every launcher in bands near 35, 85 and 140 ms and made a "
            f"batch's median jump between bands. The runs are made on a "
            f"shared machine, with other builds running; the report gives "
            f"the machine's load before and after them.{took}")


def cost_item(cost):
    grows = ("grows linearly with its length" if cost["linear"]
             else "does not grow linearly with its length")
    return (f"the work on the command line {grows}: the cost per character "
            f"grows by {cost['growth']} from the shorter lines to the longer "
            f"(goal ≤ {cost['limit']}).")


# Joins the words of a figure ("3 min 6 s") so that no line breaks it.
KEEP = "\x00"


def wrap(text, first="", rest=""):
    return [line.replace(KEEP, " ") for line in
            textwrap.wrap(text, WIDTH, initial_indent=first,
                          subsequent_indent=rest, break_long_words=False,
                          break_on_hyphens=False)]


def render(report, page=README):
    """The block's lines, markers included, from the report's text, for
    the Markdown file `page` (the report's link is made relative to it)."""
    from report import LATENCY_GOAL  # the bench's goals, one home
    sizes = size_figures(report)
    latency = latency_figures(report)
    cost = cost_figures(report)
    goal_text = f"{LATENCY_GOAL}"
    head, items = latency_items(latency, goal_text)
    lines = [BEGIN]
    link = Path(os.path.relpath(REPORT, Path(page).resolve().parent))
    lines += wrap(
        f"From the latest `make bench` ([bench/REPORT.md]({link.as_posix()})), "
        "against two floors built with the programs' own start-up and link: "
        "a minimal launcher that only hands its command line to "
        "`CreateProcessA`, and a registry launcher that does the same after "
        "the job's one registry read (the App Paths key of `mplayer2.exe` "
        "opened with `KEY_READ`, the size query of its default value, the "
        "data query, the key closed), starting the player it read:")
    lines.append("")
    lines += wrap(size_item(sizes), "- ", "  ")
    lines += wrap(head, "- ", "  ")
    for item in items:
        lines += wrap(item, "  - ", "    ")
    lines.append("")
    lines += wrap(latency_note(latency, LATENCY_GOAL, bench_time(report),
                               earlier_runs(report)), "  ", "  ")
    lines += wrap(cost_item(cost), "- ", "  ")
    lines.append(END)
    return lines


def _marked(readme):
    """Where the block starts and ends among the README's lines: the lines
    that begin with its markers, whatever else they say."""
    lines = readme.splitlines()
    starts = [i for i, line in enumerate(lines)
              if line.startswith("<!-- bench:begin")]
    ends = [i for i, line in enumerate(lines)
            if line.startswith("<!-- bench:end")]
    if len(starts) != 1 or len(ends) != 1 or ends[0] < starts[0]:
        raise ReportError("the README has no block of measured figures, or "
                          "more than one: put these two lines where it "
                          f"goes, and run `{MEND}`:\n{BEGIN}\n{END}")
    return lines, starts[0], ends[0]


def block(readme):
    """The block's lines as they stand in the README's text."""
    lines, start, end = _marked(readme)
    return lines[start:end + 1]


def updated(readme, report, page=README):
    """The README's text with its block made again from the report."""
    lines, start, end = _marked(readme)
    lines[start:end + 1] = render(report, page)
    return "\n".join(lines) + "\n"


# The programs' size as the user README quotes it, inline: the number
# between these marks (HTML comments, which Markdown does not show).
SIZE_MARK = re.compile(r"(<!-- bench:size -->)([^<]*)(<!-- /bench:size -->)")


def quoted_size(report):
    """The programs' size as the marks hold it: "14,336 bytes", or both
    sizes when the programs differ."""
    programs = sorted(set(size_figures(report)["programs"]))
    return " and ".join(f"{size:,}" for size in programs) + " bytes"


def size_marks(readme):
    """What each size mark of a page holds."""
    return [match.group(2) for match in SIZE_MARK.finditer(readme)]


def with_size_marks(readme, report):
    """The page's text with each size mark made again from the report."""
    size = quoted_size(report)
    return SIZE_MARK.sub(lambda m: m.group(1) + size + m.group(3), readme)


def page():
    """The page that holds the block: the README, or the one page of docs/
    that holds it instead (the block may move with no change here)."""
    for candidate in (README, *sorted((ROOT / "docs").glob("*.md"))):
        if any(line.startswith("<!-- bench:begin") for line in
               candidate.read_text(encoding="utf-8").splitlines()):
            return candidate
    return README


def update(readme_path=None, report_path=REPORT):
    """Rewrites the block (in `readme_path`, by default the page that holds
    it); True when it changed."""
    readme_path = readme_path or page()
    report = report_path.read_text(encoding="utf-8")
    readme = readme_path.read_text(encoding="utf-8")
    new = updated(readme, report, readme_path)
    if new != readme:
        readme_path.write_text(new, encoding="utf-8")
    # The user README's inline size, wherever the block stands.
    users = README.read_text(encoding="utf-8")
    marked = with_size_marks(users, report)
    if marked != users:
        README.write_text(marked, encoding="utf-8")
    return new != readme or marked != users


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--report", type=Path, default=REPORT)
    parser.add_argument("--readme", type=Path, default=None,
                        help="the page that holds the block (default: the "
                             "README, or the page of docs/ that holds it)")
    parser.add_argument("--check", action="store_true",
                        help="only say whether the block is up to date")
    args = parser.parse_args()
    args.readme = args.readme or page()
    try:
        if args.check:
            readme = args.readme.read_text(encoding="utf-8")
            report = args.report.read_text(encoding="utf-8")
            if block(readme) != render(report, args.readme):
                sys.exit(f"{args.readme}: the measured figures are not the "
                         f"report's: run `{MEND}`")
            if with_size_marks(README.read_text(encoding="utf-8"), report) \
                    != README.read_text(encoding="utf-8"):
                sys.exit(f"{README}: the programs' size is not the report's: "
                         f"run `{MEND}`")
            return
        changed = update(args.readme, args.report)
    except ReportError as error:
        sys.exit(f"readme_block: {args.report}: {error}")
    print(f"bench: {args.readme.name}'s measured figures "
          f"{'made again' if changed else 'already'} from {args.report.name}")


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(HERE))
    main()
