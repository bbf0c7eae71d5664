"""Host cost of the argument rule and of the player's command line, counted
in instructions by callgrind between the cost program's two markers, for
command lines of several lengths."""

import re
import subprocess
from pathlib import Path

LENGTHS = (1024, 8192, 32767)
VALGRIND = "/usr/bin/valgrind"
# The cost per character, and that of an added character, may not grow by
# more than this from the shorter lines to the longer: a cost that grows
# faster than the line does fails.
GROWTH_LIMIT = 1.1


def instructions(program, length, out_dir):
    """The count, and the length of the player's command line built."""
    out = Path(out_dir) / f"callgrind.{length}.out"
    result = subprocess.run(
        [VALGRIND, "--tool=callgrind", "--instr-atstart=no",
         f"--callgrind-out-file={out}", str(program), str(length)],
        capture_output=True, text=True, timeout=120, check=True)
    found = re.search(r"Collected : (\d+)", result.stderr)
    player = re.search(r"player (\d+)", result.stdout)
    if not found or not player:
        raise RuntimeError(f"callgrind gave no count:\n{result.stderr}")
    return int(found.group(1)), int(player.group(1))


def marginal(counts):
    """The cost of each added character between consecutive lengths."""
    return [(c2 - c1) / (n2 - n1)
            for (n1, c1), (n2, c2) in zip(counts, counts[1:])]


def measure(program, out_dir):
    """Counts for each length and whether the cost grows linearly: neither
    the cost per character nor the cost of an added character may grow
    from the shorter lines to the longer ones."""
    results = {length: instructions(program, length, out_dir)
               for length in LENGTHS}
    counts = [(length, results[length][0]) for length in LENGTHS]
    per_char = [count / length for length, count in counts]
    steps = marginal(counts)
    growth = max(per_char[-1] / per_char[0], steps[-1] / steps[0])
    return {"counts": counts, "per_char": per_char, "marginal": steps,
            "player": [results[length][1] for length in LENGTHS],
            "growth": growth, "linear": growth <= GROWTH_LIMIT}
