"""The benchmark's report: one short table per figure, in Markdown."""

from statistics import median, quantiles

SIZE_GOAL = 14 * 1024
LATENCY_GOAL = 1.05


def met(ok):
    return "met" if ok else "**not met**"


def size_section(sizes, floor_sizes):
    """`floor_sizes`: (name, bytes) of each floor."""
    rows = ["## 1. Size of each program",
            "",
            "| Program | Bytes | "
            + " | ".join(f"{name} | Ratio" for name, _ in floor_sizes)
            + " | Goal | |",
            "|---|---:|" + "---:|---:|" * len(floor_sizes) + "---|---|"]
    for name, size in sizes:
        floors = " | ".join(f"{floor:,} | {size / floor:.2f}"
                            for _, floor in floor_sizes)
        rows.append(f"| {name} | {size:,} | {floors} | ≤ {SIZE_GOAL:,} bytes "
                    f"(14 KiB) | {met(size <= SIZE_GOAL)} |")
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
    "the C run-time's start-up 8.7 KiB. The minimal launcher, with that "
    "start-up, was 14,848 bytes."]


def component_table(title, rows):
    return [f"{title}, bytes of content by component and section (from the "
            f"link map):", "", *rows]


def section_sizes(title, sections):
    parts = ", ".join(f"{name} {size:,}" for name, size in sections)
    return f"{title} by section (bytes of content): {parts}."


def spread(values):
    low, _, high = quantiles(values, n=4, method="inclusive")
    return f"{low:.1f}–{high:.1f}", f"{min(values):.1f}–{max(values):.1f}"


def batch_ratios(ours, base):
    """One launcher's median over another's, batch by batch."""
    return [median(a) / median(b) for a, b in zip(ours.batches, base.batches)]


def ratio_row(ours, base, goal=True):
    """The median of the batches' ratios and their spread; against the goal
    when `goal`."""
    ratios = batch_ratios(ours, base)
    middle = median(ratios)
    low, _, high = quantiles(ratios, n=4, method="inclusive")
    verdict = (f"≤ {LATENCY_GOAL} | {met(middle <= LATENCY_GOAL)}" if goal
               else "none | ")
    return (f"| {ours.name} / {base.name} | **{middle:.2f}** | "
            f"{low:.2f}–{high:.2f} | {min(ratios):.2f}–{max(ratios):.2f} | "
            f"{verdict} |")


def each_batch(ours, base):
    ratios = ", ".join(f"{r:.2f}" for r in batch_ratios(ours, base))
    return f"{ours.name} / {base.name}, batch by batch: {ratios}."


def latency_section(runners, warmup, conditions):
    """`conditions`: a sentence on the machine's load and the time taken."""
    program, *floors = runners
    batches = len(program.batches)
    runs = len(program.batches[0])
    rows = ["## 2. Launch latency under Wine",
            "",
            f"From the driver's stamp before `CreateProcessA` to the player's "
            f"first stamp. {batches} batches, each one driver process that "
            f"starts every launcher {runs} times after {warmup} warm-up "
            f"turns, in turns of changing order (A B C, A C B, B A C, ...); "
            f"wineserver kept running. {conditions}",
            "",
            "| Launcher | Median (ms) | Quartiles (ms) | Min–max (ms) |",
            "|---|---:|---:|---:|"]
    for runner in runners:
        iqr, full = spread(runner.latencies_ms)
        rows.append(f"| {runner.name} | {median(runner.latencies_ms):.1f} | "
                    f"{iqr} | {full} |")
    minimal, registry = floors
    pairs = [(program, minimal), (program, registry)]
    rows += ["",
             f"Ratios of medians within a batch: the median of the "
             f"{batches} batches' ratios, and their spread. Velnok.exe over "
             f"each floor, against the goal; the last row, the registry "
             f"launcher over the minimal one, is what the registry read "
             f"costs by itself.",
             "",
             "| Ratio | Median of the batches | Quartiles | Min–max | Goal | |",
             "|---|---:|---:|---:|---|---|",
             *(ratio_row(ours, base) for ours, base in pairs),
             ratio_row(registry, minimal, goal=False),
             "",
             *(each_batch(ours, base) for ours, base in pairs)]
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
    program, *floors = runners
    rows = ["## 4. Peak memory of one run under Wine",
            "",
            "Medians over the runs above, as the driver last read them "
            "(GetProcessMemoryInfo) while the launcher still ran: Wine "
            "reads zero once a process has ended. No goal is set; the floors "
            "are the comparison.",
            "",
            "| Peak | " + " | ".join(f"{r.name} (KiB)" for r in runners)
            + " | " + " | ".join(f"Ratio to the {f.name}" for f in floors)
            + " |",
            "|---|" + "---:|" * (len(runners) + len(floors))]
    for label, attribute in (("Working set", "working_sets"),
                             ("Pagefile use", "pagefiles")):
        peaks = [median(getattr(r, attribute)) / 1024 for r in runners]
        rows.append(f"| {label} | "
                    + " | ".join(f"{peak:,.0f}" for peak in peaks) + " | "
                    + " | ".join(f"{peaks[0] / peak:.2f}" for peak in peaks[1:])
                    + " |")
    return rows


def render(header, sections):
    lines = ["# Benchmark", "", *header]
    for section in sections:
        lines += ["", *section]
    return "\n".join(lines) + "\n"
