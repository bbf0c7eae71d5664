"""Launch latency and peak memory under Wine.

Velnok and the two floors (the minimal launcher, and the same launcher with
the one registry read) are installed side by side in one prefix with the
stand-in player registered, and started in batches: each batch is one
driver process that starts every launcher in turns, each turn in another
order (A B C, A C B, B A C, ...), while the prefix's services keep running.
The latency of a run is the time from the driver's stamp right before
CreateProcessA to the player's first stamp: the launcher's start, its work
and the player's start. Every launcher hands the player the same command
line.
"""

import sys
import time
from dataclasses import dataclass, field
from itertools import permutations
from pathlib import Path

from velnok_wine import constants as K
from velnok_wine import driver as D
from velnok_wine.case import player_line
from velnok_wine.install import install
from velnok_wine.prefix import Prefix

BENCH_DIR = r"C:\bench"
PLAYER_LINE = player_line(D.ansi(K.SAMPLE_CLIP))
# What the registry floor is given: the player's line after the player's
# quoted path, which that floor reads from the registry itself.
_QUOTED_PLAYER = b'"' + D.ansi(K.PLAYER) + b'" '
assert PLAYER_LINE.startswith(_QUOTED_PLAYER)
AFTER_PLAYER = PLAYER_LINE[len(_QUOTED_PLAYER):]

@dataclass
class Contender:
    """One launcher under test, how it is started, and what its runs gave:
    the latencies batch by batch, the memory peaks run by run."""
    name: str
    source: Path
    arguments: str
    log: str
    batches: list = field(default_factory=list)
    working_sets: list = field(default_factory=list)
    pagefiles: list = field(default_factory=list)

    @property
    def win_path(self):
        return K.program_path(self.source.stem)

    @property
    def latencies_ms(self):
        return [latency for batch in self.batches for latency in batch]

    def line(self):
        command_line = f'"{self.win_path}" {self.arguments}'
        return D.measure(command_line, env={"VELNOK_PLAYER_LOG": self.log})


def contenders(program, floor, registry_floor):
    """Velnok first, then the floors."""
    return [Contender("Velnok.exe", Path(program), f'"{K.SAMPLE_CLIP}"',
                      f"{BENCH_DIR}\\velnok-log.txt"),
            Contender("minimal launcher", Path(floor),
                      PLAYER_LINE.decode("cp1252"),
                      f"{BENCH_DIR}\\floor-log.txt"),
            Contender("registry launcher", Path(registry_floor),
                      AFTER_PLAYER.decode("cp1252"),
                      f"{BENCH_DIR}\\registry-floor-log.txt")]


def install_contenders(prefix, runners, player):
    files = {runner.win_path: runner.source for runner in runners}
    install(prefix, {**files, K.PLAYER: player}, folders=(BENCH_DIR,))
    prefix.setup([D.register_player()])


def measures_by_run(reports):
    """(measure, exit) report pairs, one per run, in order."""
    pairs, measure = [], None
    for report in reports:
        if report["report"] == "measure":
            measure = report
        elif report["report"] in ("exit", "start-failed"):
            pairs.append((measure, report))
            measure = None
    return pairs


def check_run(runner, measure, end):
    ended_well = (end["report"] == "exit" and end["status"] == 0
                  and not end["timed_out"] and end["processes"] == 2)
    if measure is None or not ended_well:
        raise RuntimeError(f"{runner.name}: a run went wrong: {end}")


def record(runner, pairs, records, warmup):
    """Adds one batch's runs after its warm-up ones to the runner's
    figures."""
    if len(records) != len(pairs):
        raise RuntimeError(f"{runner.name}: {len(pairs)} runs but "
                           f"{len(records)} player starts")
    batch = []
    for i, ((measure, end), start) in enumerate(zip(pairs, records)):
        check_run(runner, measure, end)
        if start["cmdline"] != PLAYER_LINE:
            raise RuntimeError(f"{runner.name}: the player got "
                               f"{start['cmdline']!r}, not {PLAYER_LINE!r}")
        if i < warmup:
            continue
        ticks = start["qpc"] - measure["qpc"]
        batch.append(1000.0 * ticks / measure["qpf"])
        runner.working_sets.append(measure["alive_peak_working_set"])
        runner.pagefiles.append(measure["alive_peak_pagefile"])
    runner.batches.append(batch)


def turns(runners, count):
    """The order of the runs: each turn takes the next order of the
    launchers, so that no launcher always runs first, or right after the
    same other one."""
    orders = list(permutations(runners))
    order = []
    for turn in range(count):
        order += orders[turn % len(orders)]
    return order


def run_batch(prefix, runners, runs, warmup):
    """One driver process: warmup + runs turns. The player's logs are
    emptied first, so that each holds this batch's starts only."""
    for runner in runners:
        prefix.host_path(runner.log).unlink(missing_ok=True)
    order = turns(runners, warmup + runs)
    # The machine gives the script its time limit, from each run's own.
    reports, stderr = prefix.script([r.line() for r in order])
    pairs = measures_by_run(reports)
    if len(pairs) != len(order):
        raise RuntimeError(f"{len(pairs)} of {len(order)} runs ended:\n"
                           f"{stderr}")
    for runner in runners:
        mine = [pair for r, pair in zip(order, pairs) if r is runner]
        log = D.read_player_log(prefix.host_path(runner.log))
        record(runner, mine, log, warmup)


def measure(work, driver, player, program, floor, registry_floor, batches,
            runs, warmup):
    """Runs `batches` batches of warmup + runs turns of each contender;
    returns them with their figures filled in."""
    runners = contenders(program, floor, registry_floor)
    progress(f"making a Wine prefix, then {batches} batches, each "
             f"{len(runners)} launchers x {warmup + runs} runs: {warmup} "
             f"warm-up turns, not timed (a batch's first starts load what "
             f"the later ones find ready), then {runs} timed")
    with Prefix(work, driver) as prefix:
        install_contenders(prefix, runners, player)
        for number in range(1, batches + 1):
            started = time.monotonic()
            run_batch(prefix, runners, runs, warmup)
            progress(f"batch {number} of {batches} done in "
                     f"{time.monotonic() - started:.0f} s")
    return runners


def progress(line):
    """A line on the way, on stderr: the report goes to stdout."""
    print(f"bench: {line}", file=sys.stderr, flush=True)
