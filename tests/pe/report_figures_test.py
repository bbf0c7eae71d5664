"""Holds bench/REPORT.md and the README's measured figures to the build.

Usage: report_figures_test.py [--build DIR] [unittest options]

The report's size figure (every size, section and component table, and
whatever else the bench writes there) holds no timing: it is made again
from the programs, the floors and their link maps in the Windows build
(DIR, build/win32 by default) with the bench's own code, and must be the
report's, line for line. The README quotes the report: each size it gives
must be one of the size figure's, each program's size among them; each
ratio in bold and each range it quotes must be one of the report's; the
span of a single run it gives must be the report's fastest and slowest
run. Timings themselves are not checked against anything: they are the
report's, taken by `make bench`.
"""

import argparse
import re
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "bench"), str(ROOT / "tests" / "wine")]
import run as bench  # noqa: E402
from velnok_wine import built_tools  # noqa: E402

REPORT = ROOT / "bench" / "REPORT.md"
README = ROOT / "README.md"
# The report's figure of sizes, and the README's section that quotes it.
SIZE_HEADING = "## 1. "
MEASURED_HEADING = "## Measured"

BUILD = None  # the Windows build's folder, from the command line


def section(text, heading):
    """The lines of a Markdown section: from its heading to the next one of
    the same level, the heading included."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(heading))
    level = heading.split(" ", 1)[0] + " "
    end = next((i for i in range(start + 1, len(lines))
                if lines[i].startswith(level)), len(lines))
    while lines[end - 1] == "":
        end -= 1
    return lines[start:end]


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


def built_size_figure():
    """The size figure as the bench would write it for this build."""
    programs = built_tools.programs(BUILD)
    floors = [(name, BUILD / path.relative_to(built_tools.BUILD))
              for name, path in bench.FLOORS]
    return bench.size_figure(programs, floors)


def grouped(number):
    return f"{number:,}"


class ReportTest(unittest.TestCase):
    maxDiff = None

    def test_the_size_figure_is_the_build_s(self):
        report = section(REPORT.read_text(encoding="utf-8"), SIZE_HEADING)
        built = built_size_figure()
        stale = [f"report: {old!r}\n build: {new!r}"
                 for old, new in zip(report, built) if old != new]
        if len(report) != len(built):
            stale.append(f"the report's figure has {len(report)} lines, the "
                         f"build's {len(built)}")
        self.assertEqual(stale, [], "bench/REPORT.md's sizes are not the "
                         "build's: retake it with `make bench`")


class ReadmeTest(unittest.TestCase):
    def setUp(self):
        self.report = REPORT.read_text(encoding="utf-8")
        self.measured = "\n".join(section(README.read_text(encoding="utf-8"),
                                          MEASURED_HEADING))

    def test_each_size_is_one_the_report_gives(self):
        # A size is a number grouped by commas, or one followed by "bytes".
        sizes = set(re.findall(r"\b\d{1,3}(?:,\d{3})+\b", self.measured))
        sizes |= {grouped(int(n)) for n in
                  re.findall(r"\b(\d+) bytes", self.measured)}
        figure = "\n".join(section(self.report, SIZE_HEADING))
        self.assertEqual(sorted(size for size in sizes
                                if not re.search(rf"\b{size}\b", figure)), [])
        programs = {grouped(path.stat().st_size)
                    for path in built_tools.programs(BUILD)}
        self.assertEqual(sorted(programs - sizes), [],
                         "the README does not quote each program's size")

    def test_each_ratio_and_range_is_one_the_report_gives(self):
        bold = set(re.findall(r"\*\*(\d+\.\d+)\*\*", self.measured))
        ranges = set(re.findall(r"\d+(?:\.\d+)?–\d+(?:\.\d+)?", self.measured))
        self.assertTrue(bold and ranges)
        self.assertEqual(sorted(r for r in bold
                                if f"**{r}**" not in self.report), [])
        self.assertEqual(sorted(r for r in ranges if r not in self.report), [])

    def test_the_span_of_a_single_run_is_the_report_s(self):
        quoted = re.findall(r"(\d+\.\d+) to (\d+\.\d+) ms", self.measured)
        [latency] = [table for table in tables(self.report.splitlines())
                     if "Min–max (ms)" in table[0]]
        column = latency[0].index("Min–max (ms)")
        spans = [tuple(map(float, row[column].split("–")))
                 for row in latency[1:]]
        fastest = min(low for low, _ in spans)
        slowest = max(high for _, high in spans)
        self.assertEqual([tuple(map(float, pair)) for pair in quoted],
                         [(fastest, slowest)])


def main():
    global BUILD
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=built_tools.BUILD,
                        help="the Windows build's folder")
    args, rest = parser.parse_known_args()
    BUILD = args.build.resolve()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    main()
