"""Launch latency and peak memory under Wine.

Velnok and the floor (the minimal launcher) are installed side by side in
one prefix with the stand-in player registered, and started by one driver
process in turns, A B B A A B ..., while the prefix's services keep
running. The latency of a run is the time from the driver's stamp right before
CreateProcessA to the player's first stamp: the launcher's start, its work
and the player's start. Both launchers hand the player the same command line.
"""

from dataclasses import dataclass, field
from pathlib import Path

from velnok_wine import constants as K
from velnok_wine import driver as D
from velnok_wine.case import player_line
from velnok_wine.install import install
from velnok_wine.prefix import Prefix

BENCH_DIR = r"C:\bench"
PLAYER_LINE = player_line(D.ansi(K.SAMPLE_CLIP))


@dataclass
class Contender:
    """One launcher under test, how it is started, and what its runs gave."""
    name: str
    source: Path
    arguments: str
    log: str
    latencies_ms: list = field(default_factory=list)
    working_sets: list = field(default_factory=list)
    pagefiles: list = field(default_factory=list)

    @property
    def win_path(self):
        return K.program_path(self.source.stem)

    def line(self):
        command_line = f'"{self.win_path}" {self.arguments}'
        return D.measure(command_line, env={"VELNOK_PLAYER_LOG": self.log})


def contenders(program, floor):
    return [Contender("Velnok.exe", Path(program), f'"{K.SAMPLE_CLIP}"',
                      f"{BENCH_DIR}\\velnok-log.txt"),
            Contender("minimal launcher", Path(floor),
                      PLAYER_LINE.decode("cp1252"),
                      f"{BENCH_DIR}\\floor-log.txt")]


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
    """Adds the runs after the warm-up ones to the runner's figures."""
    if len(records) != len(pairs):
        raise RuntimeError(f"{runner.name}: {len(pairs)} runs but "
                           f"{len(records)} player starts")
    for i, ((measure, end), start) in enumerate(zip(pairs, records)):
        check_run(runner, measure, end)
        if start["cmdline"] != PLAYER_LINE:
            raise RuntimeError(f"{runner.name}: the player got "
                               f"{start['cmdline']!r}, not {PLAYER_LINE!r}")
        if i < warmup:
            continue
        ticks = start["qpc"] - measure["qpc"]
        runner.latencies_ms.append(1000.0 * ticks / measure["qpf"])
        runner.working_sets.append(measure["alive_peak_working_set"])
        runner.pagefiles.append(measure["alive_peak_pagefile"])


def turns(runners, count):
    """The order of the runs: turns alternate A B, B A, so that neither
    launcher always runs right after the other."""
    order = []
    for turn in range(count):
        order += runners if turn % 2 == 0 else runners[::-1]
    return order


def measure(work, driver, player, program, floor, runs, warmup):
    """Runs each contender warmup + runs times, in turns; returns them with
    their figures filled in."""
    runners = contenders(program, floor)
    order = turns(runners, warmup + runs)
    with Prefix(work, driver) as prefix:
        install_contenders(prefix, runners, player)
        reports, stderr = prefix.script([r.line() for r in order],
                                        timeout=240)
        pairs = measures_by_run(reports)
        if len(pairs) != len(order):
            raise RuntimeError(f"{len(pairs)} of {len(order)} runs ended:\n"
                               f"{stderr}")
        for runner in runners:
            mine = [pair for r, pair in zip(order, pairs) if r is runner]
            log = D.read_player_log(prefix.host_path(runner.log))
            record(runner, mine, log, warmup)
    return runners
