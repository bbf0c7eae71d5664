"""Holds bench/REPORT.md and the README's measured figures to the build.

Usage: report_figures_test.py [--build DIR] [unittest options]

Only what is the same from every build of a commit is held to the build:
the report's size figure (every size, section and component table, and
whatever else the bench writes there) holds no timing, and is made again
from the programs, the floors and their link maps in the Windows build
(DIR, build/win32 by default) with the bench's own code; it must be the
report's, line for line. The README's measured figures are one block that
the bench makes from the report (bench/readme_block.py): it must be the
block the report gives, each size it quotes one of the size figure's, each
program's size among them, each ratio in bold and each range one of the
report's, the span of a single run the report's fastest and slowest run.
Timings themselves are not checked against anything: they are the report's,
taken by `make bench`. Each failure names the command that mends it: `make
report-sizes`, which makes the sizes and the block again in a few seconds.
"""

import argparse
import difflib
import re
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "bench"), str(ROOT / "tests" / "wine")]
import readme_block  # noqa: E402
import run as bench  # noqa: E402
from velnok_wine import built_tools  # noqa: E402

REPORT = ROOT / "bench" / "REPORT.md"
SIZE_HEADING = readme_block.SIZE_HEADING
MEND = (f"run `{readme_block.MEND}` (a few seconds: the sizes from the "
        f"build, the timings kept) and commit what it rewrites")

BUILD = None  # the Windows build's folder, from the command line

section = readme_block.section
tables = readme_block.tables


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
                         f"build's: {MEND}")


class ReadmeTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.report = REPORT.read_text(encoding="utf-8")
        self.page = readme_block.page()
        self.readme = self.page.read_text(encoding="utf-8")
        self.measured = "\n".join(readme_block.block(self.readme))

    def test_the_measured_figures_are_the_block_the_report_gives(self):
        quoted = readme_block.block(self.readme)
        made = readme_block.render(self.report, self.page)
        if quoted != made:
            diff = difflib.unified_diff(quoted, made, self.page.name,
                                        "made from bench/REPORT.md", n=0,
                                        lineterm="")
            self.fail("\n".join(["the README's measured figures are not "
                                  "the report's:", *diff, MEND]))

    def test_the_user_readme_s_size_is_the_report_s(self):
        # The README quotes the programs' size inline, between marks that
        # the bench fills, wherever the block of figures stands.
        users = readme_block.README.read_text(encoding="utf-8")
        quoted = readme_block.size_marks(users)
        self.assertTrue(quoted, "the README quotes no size between "
                        "<!-- bench:size --> marks")
        self.assertEqual(set(quoted), {readme_block.quoted_size(self.report)},
                         MEND)

    def test_a_size_the_report_changes_reaches_the_block(self):
        # What `make report-sizes` relies on: the block follows the report
        # with no hand edit; here the own code grown by 4 bytes.
        row = re.compile(r"^(\| own code[^|]*\| )([\d,]+)(.*\| )([\d,]+)"
                         r"( \|)$", re.M)
        text = row.search(self.report)[2]  # Velnok.exe's table comes first

        def grown(match):
            return (f"{match[1]}{int(match[2].replace(',', '')) + 4:,}"
                    f"{match[3]}{int(match[4].replace(',', '')) + 4:,}"
                    f"{match[5]}")
        block = "\n".join(readme_block.render(row.sub(grown, self.report, 1)))
        self.assertIn(f"own code takes "
                      f"{int(text.replace(',', '')) + 4:,} bytes", block)

    def test_the_next_bench_adds_this_run_to_the_record(self):
        import report  # the bench's report, beside run.py
        carried = report.carried_history(self.report)
        record = section(self.report, report.EARLIER_HEADING)
        for name, values in carried.items():
            [ratio] = re.findall(rf"^\| {re.escape(name)} \| \*\*([\d.]+)\*\*",
                                 self.report, re.M)
            self.assertEqual(values[-1], ratio)
            self.assertIn(f"{name}: {', '.join(values[:-1])}.", record)

    def test_each_size_is_one_the_report_gives(self):
        # A size is a number grouped by commas, or one followed by "bytes".
        sizes = set(re.findall(r"\b\d{1,3}(?:,\d{3})+\b", self.measured))
        sizes |= {grouped(int(n)) for n in
                  re.findall(r"\b(\d+) bytes", self.measured)}
        figure = "\n".join(section(self.report, SIZE_HEADING))
        self.assertEqual(sorted(size for size in sizes
                                if not re.search(rf"\b{size}\b", figure)), [],
                         f"sizes the report does not give: {MEND}")
        programs = {grouped(path.stat().st_size)
                    for path in built_tools.programs(BUILD)}
        self.assertEqual(sorted(programs - sizes), [],
                         f"the README does not quote each program's size: "
                         f"{MEND}")

    def test_each_ratio_and_range_is_one_the_report_gives(self):
        bold = set(re.findall(r"\*\*(\d+\.\d+)\*\*", self.measured))
        ranges = set(re.findall(r"\d+(?:\.\d+)?–\d+(?:\.\d+)?", self.measured))
        self.assertTrue(bold and ranges)
        self.assertEqual(sorted(r for r in bold
                                if f"**{r}**" not in self.report), [], MEND)
        self.assertEqual(sorted(r for r in ranges if r not in self.report), [],
                         MEND)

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
                         [(fastest, slowest)], MEND)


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
