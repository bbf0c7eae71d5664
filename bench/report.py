"""The benchmark's report: one short table per figure, in Markdown."""

from statistics import median, quantiles

SIZE_GOAL = 20 * 1024
LATENCY_GOAL = 1.05


def met(ok):
    return "met" if ok else "**not met**"


def size_section(sizes, floor_size):
    rows = ["## 1. Size of each program",
            "",
            "| Program | Bytes | Floor (minimal launcher) | Ratio | Goal | |",
            "|---|---:|---:|---:|---|---|"]
    for name, size in sizes:
        rows.append(f"| {name} | {size:,} | {floor_size:,} | "
                    f"{size / floor_size:.2f} | ≤ {SIZE_GOAL:,} bytes "
                    f"(20 KiB) | {met(size <= SIZE_GOAL)} |")
    return rows


# Each program as it was built with the C++ exception runtime and the C
# run-time's start-up (the same sources before failures became values):
# measured from its sections and link map, for the comparison.
BEFORE = [
    "Before failures became values, each program was 76,800 bytes in 10 "
    "sections (.text 47,060, .data 124, .rdata 4,908, .eh_frame 13,940, "
    ".bss 244, .idata 2,028, .CRT 48, .tls 8, .rsrc 2,256, .reloc 2,684 "
    "bytes of content), by component: the C++ exception runtime about "
    "40 KiB (the DWARF unwinder 26.9 KiB, 10.7 KiB of it a registry that "
    "sorts unwind tables; libstdc++'s exception support 11.9 KiB), the "
    "unwind tables (.eh_frame) 13.9 KiB, the programs' own code 16.8 KiB, "
    "the C run-time's start-up 8.7 KiB. The floor, with that start-up, was "
    "14,848 bytes."]


def component_table(title, rows):
    return [f"{title}, bytes of content by component and section (from the "
            f"link map):", "", *rows]


def section_sizes(title, sections):
    parts = ", ".join(f"{name} {size:,}" for name, size in sections)
    return f"{title} by section (bytes of content): {parts}."


def spread(values):
    low, _, high = quantiles(values, n=4, method="inclusive")
    return f"{low:.1f}–{high:.1f}", f"{min(values):.1f}–{max(values):.1f}"


def latency_section(runners, warmup):
    program, floor = runners
    ratio = median(program.latencies_ms) / median(floor.latencies_ms)
    rows = ["## 2. Launch latency under Wine",
            "",
            f"From the driver's stamp before `CreateProcessA` to the player's "
            f"first stamp; {len(program.latencies_ms)} runs of each, in "
            f"alternating turns (A B, B A, ...) after {warmup} warm-up turns, "
            f"wineserver kept running.",
            "",
            "| Launcher | Median (ms) | Quartiles (ms) | Min–max (ms) |",
            "|---|---:|---:|---:|"]
    for runner in runners:
        iqr, full = spread(runner.latencies_ms)
        rows.append(f"| {runner.name} | {median(runner.latencies_ms):.1f} | "
                    f"{iqr} | {full} |")
    rows += ["",
             f"Ratio of medians, Velnok.exe / minimal launcher: "
             f"**{ratio:.2f}**; goal ≤ {LATENCY_GOAL}: {met(ratio <= LATENCY_GOAL)}."]
    return rows


def cost_section(cost, limit):
    rows = ["## 3. Host cost of the argument rule and the player's command line",
            "",
            "Instructions counted by callgrind between the cost program's "
            "markers, for a launcher command line of each length holding one "
            "quoted file name. A token holds at most 4,096 characters, so "
            "past that the player's line stops growing and only the scan of "
            "the launcher's line does.",
            "",
            "| Characters | Player's line | Instructions | Per character |",
            "|---:|---:|---:|---:|"]
    for (length, count), player, per_char in zip(
            cost["counts"], cost["player"], cost["per_char"]):
        rows.append(f"| {length:,} | {player:,} | {count:,} | {per_char:.1f} |")
    steps = ", ".join(f"{step:.1f}" for step in cost["marginal"])
    rows += ["",
             f"Instructions per added character between consecutive lengths: "
             f"{steps}. Growth of the cost per character (and per added "
             f"character) from the shorter lines to the longer: "
             f"**{cost['growth']:.2f}**; goal ≤ {limit} (linear): "
             f"{met(cost['linear'])}."]
    return rows


def memory_section(runners):
    program, floor = runners
    rows = ["## 4. Peak memory of one run under Wine",
            "",
            "Medians over the runs above, as the driver last read them "
            "(GetProcessMemoryInfo) while the launcher still ran: Wine "
            "reads zero once a process has ended. No goal is set; the floor "
            "is the comparison.",
            "",
            "| Peak | Velnok.exe (KiB) | Minimal launcher (KiB) | Ratio |",
            "|---|---:|---:|---:|"]
    for label, attribute in (("Working set", "working_sets"),
                             ("Pagefile use", "pagefiles")):
        ours = median(getattr(program, attribute)) / 1024
        base = median(getattr(floor, attribute)) / 1024
        rows.append(f"| {label} | {ours:,.0f} | {base:,.0f} | "
                    f"{ours / base:.2f} |")
    return rows


def render(header, sections):
    lines = ["# Benchmark", "", *header]
    for section in sections:
        lines += ["", *section]
    return "\n".join(lines) + "\n"
