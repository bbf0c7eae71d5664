"""Where each program's bytes come from, read from its link map: the
content of each output section, summed by the component it came from."""

import re
from collections import defaultdict
from pathlib import Path

# An input section: its name, then (on the same line or the next, when the
# name is long) its address, size and the file it came from.
_INPUT = re.compile(r"^ (\S+)(?:\s+|\n\s+)0x([0-9a-f]+)\s+0x([0-9a-f]+) (.+)$",
                    re.M)
_OUTPUT = re.compile(r"^(\.\w+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+", re.M)

# (component, pattern over the input file), first match wins.
COMPONENTS = [
    ("resources (version block, manifest and icon)", r"\.res$"),
    ("start-up (win32/startup.c)", r"startup\.c\.obj$"),
    ("memmove and strlen (win32/c_functions.c)", r"c_functions\.c\.obj$"),
    ("own code, after whole-program optimisation",
     r"\.ltrans\.o$|\.cpp\.obj$|libvelnok_\w+\.a"),
    ("libgcc and mingw-w64's helpers (such as strnlen)",
     r"lib(gcc|mingw32|mingwex)\.a"),
    ("imports: the system libraries' thunks and tables",
     r"lib(kernel32|advapi32|msvcrt|user32)\.a"),
]
# What the linker writes itself: the end of the import directory.
_GENERATED = ("LONG ", "dll stuff")


def component_of(path):
    for name, pattern in COMPONENTS:
        if re.search(pattern, path):
            return name
    return f"other ({Path(path).name})"


def input_sections(map_path):
    """(output section, input section, address, size, file) of each input
    section with content in one link map."""
    text = Path(map_path).read_text(encoding="utf-8", errors="replace")
    memory_map = text[text.index("Linker script and memory map"):]
    outputs = [(m.start(), m.group(1)) for m in _OUTPUT.finditer(memory_map)]
    for match in _INPUT.finditer(memory_map):
        size = int(match.group(3), 16)
        source = match.group(4).strip()
        if size == 0 or match.group(1).startswith("*") or \
                source.startswith(_GENERATED):
            continue
        owners = [name for start, name in outputs if start < match.start()]
        if owners:
            yield (owners[-1], match.group(1), int(match.group(2), 16), size,
                   source)


def content_by_component(map_path):
    """{output section: {component: bytes}} of one link map."""
    table = defaultdict(lambda: defaultdict(int))
    for section, _, _, size, source in input_sections(map_path):
        table[section][component_of(source)] += size
    return table


def component_rows(map_path):
    """Markdown rows: component, then bytes by output section and in all."""
    table = content_by_component(map_path)
    sections = [s for s in (".text", ".data", ".bss", ".idata", ".rsrc")
                if s in table]
    # Largest first; components of the same size by name, so that the
    # order is the same from one run to the next.
    components = sorted({c for s in table.values() for c in s},
                        key=lambda c: (-sum(table[s].get(c, 0)
                                            for s in sections), c))
    rows = ["| Component | " + " | ".join(sections) + " | All |",
            "|---|" + "---:|" * (len(sections) + 1)]
    for component in components:
        sizes = [table[s].get(component, 0) for s in sections]
        rows.append(f"| {component} | "
                    + " | ".join(f"{n:,}" for n in sizes)
                    + f" | {sum(sizes):,} |")
    return rows
