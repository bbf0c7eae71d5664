#!/usr/bin/python3
"""The benchmark: the programs measured against a floor, a minimal launcher
built with the same compiler and options that only hands the rest of its
command line to CreateProcessA. Four figures, each with its ratio and goal:
size, launch latency under Wine, host cost in instructions, peak memory.
Writes bench/REPORT.md and prints it.

Builds what is missing by calling `make win32` and the bench preset. Needs
the Wine harness (tests/wine) on PYTHONPATH, as `make bench` sets it.
"""

import argparse
import subprocess
import sys
from pathlib import Path

import callgrind_cost
import link_map
import report
import wine_runs
from velnok_wine import built_tools
from velnok_wine.pe_image import PeImage

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

PROGRAMS = built_tools.programs()
FLOOR = built_tools.FLOOR
DRIVER = built_tools.built("driver")
PLAYER = built_tools.built("player")
COST = ROOT / "build" / "bench" / "bench" / "velnok_command_line_cost"
WORK = ROOT / "build" / "bench-run"


def build_missing():
    if not all(p.exists() for p in [*PROGRAMS, FLOOR, DRIVER, PLAYER]):
        subprocess.run(["make", "-C", str(ROOT), "win32"], check=True)
    if not COST.exists():
        for step in (["cmake", "--preset", "bench"],
                     ["cmake", "--build", "--preset", "bench"]):
            subprocess.run(step, cwd=ROOT, check=True)
    missing = [p for p in [FLOOR, COST] if not p.exists()]
    if missing:
        sys.exit(f"bench: not built: {', '.join(map(str, missing))}")


def sections(path):
    return [(name, size) for name, _, size, _ in PeImage(path).sections]


def size_figure():
    sizes = [(p.name, p.stat().st_size) for p in PROGRAMS]
    rows = report.size_section(sizes, FLOOR.stat().st_size)
    rows += ["", report.section_sizes("Velnok.exe", sections(PROGRAMS[0])),
             "", report.section_sizes("The floor", sections(FLOOR)),
             "", *report.component_table(
                 "Velnok.exe", link_map.component_rows(f"{PROGRAMS[0]}.map")),
             "", *report.component_table(
                 "The floor", link_map.component_rows(f"{FLOOR}.map")),
             "", *report.BEFORE]
    return rows


def header():
    wine = subprocess.run(["wine", "--version"], capture_output=True,
                          text=True).stdout.strip()
    return [f"Made by `make bench` ({wine}, WINEARCH=win32). The floor is "
            f"`bench/minimal_launcher.cpp`, built with the programs' own "
            f"compiler, options, start-up and link; it only skips its own name and "
            f"hands the rest of its command line to `CreateProcessA`."]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=60,
                        help="timed runs of each launcher (at least 30)")
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--out", type=Path, default=HERE / "REPORT.md")
    args = parser.parse_args()
    if args.runs < 30:
        parser.error("--runs must be at least 30")
    build_missing()
    WORK.mkdir(parents=True, exist_ok=True)
    runners = wine_runs.measure(WORK, DRIVER, PLAYER, PROGRAMS[0], FLOOR,
                                args.runs, args.warmup)
    cost = callgrind_cost.measure(COST, WORK)
    text = report.render(header(), [
        size_figure(),
        report.latency_section(runners, args.warmup),
        report.cost_section(cost, callgrind_cost.GROWTH_LIMIT),
        report.memory_section(runners)])
    args.out.write_text(text, encoding="utf-8")
    print(text, end="")


if __name__ == "__main__":
    main()
