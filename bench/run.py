"""The benchmark: the programs measured against two floors built with the
same compiler and options, a minimal launcher that only hands the rest of
its command line to CreateProcessA, and the same launcher with the job's one
registry read. Four figures, each with its ratios and goal: size, launch
latency under Wine, host cost in instructions, peak memory. Writes
bench/REPORT.md and prints it, and makes the README's block of measured
figures again from it (readme_block.py).

With --sizes, makes only the size figure again, which holds no timing, from
the build in a few seconds (`make report-sizes`): the report's other
figures, and the README's timings, stay the last bench's.

Builds what is missing by calling `make win32` and the bench preset. Needs
the Wine harness (tests/wine) on PYTHONPATH, as `make bench` sets it.
"""

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import callgrind_cost
import link_map
import own_code
import readme_block
import report
import wine_runs
from velnok_wine import built_tools
from velnok_wine.pe_image import PeImage

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

PROGRAMS = built_tools.programs()
FLOOR = built_tools.FLOOR
REGISTRY_FLOOR = FLOOR.with_name("velnok_registry_launcher.exe")
FLOORS = [("Minimal launcher", FLOOR), ("Registry launcher", REGISTRY_FLOOR)]
DRIVER = built_tools.built("driver")
PLAYER = built_tools.built("player")
COST = ROOT / "build" / "bench" / "bench" / "velnok_command_line_cost"
WORK = ROOT / "build" / "bench-run"
# Every timed run's latency, by launcher and batch, for a closer look.
LATENCIES = WORK / "latencies.json"


def build_missing(timed=True):
    """What the figures need; `timed`: the timed runs' as well as the
    sizes'."""
    if not all(p.exists() for p in [*PROGRAMS, FLOOR, REGISTRY_FLOOR, DRIVER,
                                    PLAYER]):
        subprocess.run(["make", "-C", str(ROOT), "win32"], check=True)
    if timed and not COST.exists():
        for step in (["cmake", "--preset", "bench"],
                     ["cmake", "--build", "--preset", "bench"]):
            subprocess.run(step, cwd=ROOT, check=True)
    # The line-table build follows the sources as the programs do: made
    # every time, it is quick when nothing changed.
    own_code.build()
    missing = [p for p in [FLOOR, REGISTRY_FLOOR, *([COST] if timed else [])]
               if not p.exists()]
    if missing:
        sys.exit(f"bench: not built: {', '.join(map(str, missing))}; "
                 "run `make win32` and `cmake --build --preset bench`")


def sections(path):
    return [(name, size) for name, _, size, _ in PeImage(path).sections]


def size_figure(programs=PROGRAMS, floors=FLOORS):
    """The size figure, which holds no timing: the same from every build of
    a commit (tests/pe/report_figures_test.py holds the report to it)."""
    sizes = [(p.name, p.stat().st_size) for p in programs]
    rows = report.size_section(
        sizes, [(name, path.stat().st_size) for name, path in floors])
    rows += ["", report.section_sizes("Velnok.exe", sections(programs[0]))]
    for name, path in floors:
        rows += ["", report.section_sizes(f"The {name.lower()}",
                                          sections(path))]
    for name, path in [("Velnok.exe", programs[0]), *floors]:
        rows += ["", *report.component_table(
            name, link_map.component_rows(f"{path}.map"))]
    rows += ["", *own_code.section_rows()]
    rows += ["", *report.BEFORE]
    return rows


def header(seconds):
    """`seconds`: how long the bench took, its builds aside."""
    wine = subprocess.run(["wine", "--version"], capture_output=True,
                          text=True).stdout.strip()
    return [f"Made by `make bench` ({wine}, WINEARCH=win32). Two floors, "
            f"each built with the programs' own compiler, options, start-up "
            f"and link: the minimal launcher (`bench/minimal_launcher.cpp`) "
            f"only skips its own name and hands the rest of its command line "
            f"to `CreateProcessA`; the registry launcher "
            f"(`bench/registry_launcher.cpp`) does the same after the one "
            f"registry read of the job (the App Paths key of `mplayer2.exe` "
            f"opened with `KEY_READ`, the size query of its default value, "
            f"the data query, the key closed), and puts the path it read, "
            f"in quotes, ahead of that rest. The bench took {seconds:.0f} s "
            f"in all, its builds aside."]


def load():
    return f"{os.getloadavg()[0]:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=160,
                        help="timed runs of each launcher in all, split "
                             "evenly over the batches (at least 30)")
    parser.add_argument("--batches", type=int, default=8,
                        help="batches, each its own driver process (at "
                             "least 4)")
    parser.add_argument("--warmup", type=int, default=3,
                        help="untimed turns at the start of each batch")
    parser.add_argument("--out", type=Path, default=HERE / "REPORT.md")
    parser.add_argument("--sizes", action="store_true",
                        help="make only the size figure again, and the "
                             "README's block from the report")
    args = parser.parse_args()
    if args.sizes:
        remake_sizes(args.out)
        return
    if args.runs < 30:
        parser.error("--runs must be at least 30")
    if args.batches < 4:
        parser.error("--batches must be at least 4")
    per_batch = args.runs // args.batches
    if per_batch < 5:
        parser.error("--runs must give each batch at least 5 runs")
    bench_start = time.monotonic()
    build_missing()
    WORK.mkdir(parents=True, exist_ok=True)
    load_before, start = load(), time.monotonic()
    runners = wine_runs.measure(WORK, DRIVER, PLAYER, PROGRAMS[0], FLOOR,
                                REGISTRY_FLOOR, args.batches, per_batch,
                                args.warmup)
    conditions = (f"The prefix's set-up and the runs took "
                  f"{time.monotonic() - start:.0f} s; the machine's load "
                  f"(1-minute average) was {load_before} before them and "
                  f"{load()} after.")
    LATENCIES.write_text(json.dumps(
        {runner.name: runner.batches for runner in runners}, indent=1))
    wine_runs.progress("counting instructions with callgrind")
    cost = callgrind_cost.measure(COST, WORK)
    old = args.out.read_text(encoding="utf-8") if args.out.exists() else ""
    text = report.render(header(time.monotonic() - bench_start), [
        size_figure(),
        report.latency_section(runners, args.warmup, conditions),
        report.cost_section(cost, callgrind_cost.GROWTH_LIMIT),
        report.memory_section(runners),
        report.earlier_section(report.carried_history(old))])
    args.out.write_text(text, encoding="utf-8")
    print(text, end="")
    readme_block.update(report_path=args.out)
    wine_runs.progress(f"wrote {args.out.relative_to(ROOT)} and the "
                       f"README's measured figures")


def remake_sizes(out):
    """The size figure made again from the build, in the report and in the
    README's block; the timings are left as the last bench took them."""
    build_missing(timed=False)
    try:
        old = out.read_text(encoding="utf-8")
        new = readme_block.replace_section(old, readme_block.SIZE_HEADING,
                                           size_figure())
        out.write_text(new, encoding="utf-8")
        readme_block.update(report_path=out)
    except readme_block.ReportError as error:
        sys.exit(f"bench: {out}: {error}: run `make bench` to write it whole")
    what = "made again from" if new != old else "already"
    print(f"bench: the sizes in {out.relative_to(ROOT)} and the README "
          f"{what} the build's; the timings are the last bench's")


if __name__ == "__main__":
    main()
