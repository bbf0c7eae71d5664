"""The programs' own code, function by function and source unit by source
unit, read from the line-table build (the own-code preset): the same
program built with line tables and its symbols kept, whose .text is the
shipped one's in size. Only the own code counts, as the link map gives it
(the whole-program optimisation's output): the start-up, the imports' thunks
and the libraries' helpers are in the component table.

A function's bytes reach to the next symbol; a source unit's are the bytes
whose line-table rows name that file, so that code inlined from a library
header counts for the header. Bytes that no row covers are the padding
between functions. The read-only data carries no line rows and is given as
one figure.

Usage: own_code.py [--build] [LINES_EXE SHIPPED_EXE]: prints the tables in
Markdown, the same for the same build; with --build, makes the line-table
build first (`make own-code` does both).
"""

import argparse
import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

import link_map

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "own-code"
LINES_PROGRAM = BUILD / "Velnok.exe"
SHIPPED_PROGRAM = ROOT / "build" / "win32" / "Velnok.exe"
OWN_CODE = "own code, after whole-program optimisation"
# Where the compiler's C++ library headers lie; the rest of such a path is
# the unit's name.
LIBSTDCXX = re.compile(r"/include/c\+\+/(.+)$")
MINGW_HEADERS = re.compile(r"/mingw-w64/include/(.+)$")
# Functions smaller than this are summed in one row.
LISTED_FUNCTION = 32

_ROW = re.compile(r"^(\S+)\s+(\d+|-)\s+0x([0-9a-f]+)(?:\s+\d+)?(?:\s+x)?\s*$")
_FILE = re.compile(r"^(\S.*):$")


def build():
    for step in (["cmake", "--preset", "own-code"],
                 ["cmake", "--build", "--preset", "own-code", "--target",
                  LINES_PROGRAM.stem]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def tool(name):
    """A binutils program of the cross toolchain, as CMake found it."""
    cache = (BUILD / "CMakeCache.txt").read_text(encoding="utf-8")
    match = re.search(rf"^CMAKE_{name.upper()}:FILEPATH=(.+)$", cache, re.M)
    return match.group(1) if match else f"i686-w64-mingw32-{name}"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True,
                          text=True).stdout


def text_size(path):
    for line in run(tool("objdump"), "-h", str(path)).splitlines():
        fields = line.split()
        if len(fields) > 2 and fields[1] == ".text":
            return int(fields[2], 16)
    sys.exit(f"own_code: {path} has no .text")


def own_ranges(map_path):
    """(code ranges, bytes of read-only data) of the own code."""
    code, data = [], 0
    for section, name, address, size, source in link_map.input_sections(
            map_path):
        if section != ".text" or link_map.component_of(source) != OWN_CODE:
            continue
        if name.startswith(".text"):
            code.append((address, address + size))
        else:
            data += size
    return sorted(code), data


def unit_name(path):
    if path == "<artificial>":
        return "(made by the compiler)"
    for pattern, library in ((LIBSTDCXX, "libstdc++"),
                             (MINGW_HEADERS, "mingw-w64")):
        match = pattern.search(path)
        if match:
            return f"{library} {match.group(1)}"
    return path.removeprefix("./")


def line_rows(program):
    """(start, end, unit) of each line-table row, from the decoded table."""
    table = run(tool("objdump"), "--dwarf=decodedline",
                str(program)).splitlines()
    # A row names its file without the folder; the table names the folder
    # where the file changes, though not always (the first file of a unit):
    # then the one file of that name that the table names elsewhere.
    named = defaultdict(set)
    for line in table:
        file_line = _FILE.match(line)
        if file_line:
            named[Path(file_line.group(1)).name].add(file_line.group(1))
    rows, sequence, current = [], [], None
    for line in table:
        file_line = _FILE.match(line)
        if file_line and not line.startswith("Contents of"):
            current = file_line.group(1)
            continue
        row = _ROW.match(line)
        if not row:
            continue
        address = int(row.group(3), 16)
        if sequence:
            start, unit = sequence[-1]
            if address > start:
                rows.append((start, address, unit))
        if row.group(2) == "-":
            sequence = []
            continue
        path = row.group(1)
        if current and Path(current).name == path:
            path = current
        elif len(named[path]) == 1:
            path = next(iter(named[path]))
        sequence.append((address, unit_name(path)))
    return sorted(rows)


def overlap(a_start, a_end, b_start, b_end):
    return max(0, min(a_end, b_end) - max(a_start, b_start))


def short_name(name):
    """A demangled name without template arguments, namespaces of our own
    or a return type, so that a row stays readable."""
    name = name.replace("(anonymous namespace)::", "").replace(
        "[abi:cxx11]", "")
    out, depth = [], 0
    for c in name:
        if c == "<" and not "".join(out).endswith("operator"):
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(c)
    name = "".join(out).replace("std::__cxx11::basic_string", "std::string")
    name = name.replace("std::basic_string_view", "std::string_view")
    name = re.sub(r"\bvelnok::", "", name)
    name = re.sub(r" \[clone \.lto_priv\.\d+\]", "", name)
    name = re.sub(r" \[clone (\.\w+\.\d+)\]", r" [\1]", name)
    head, paren, rest = name.partition("(")
    callee = re.search(r"(\S*operator (?:new|delete)(?:\[\])?|\S+)$", head)
    return (callee.group(1) if callee else head) + paren + rest


def functions(program, code):
    """(start, end, name) of each function in the own code's ranges."""
    symbols = []
    for line in run(tool("nm"), "-n", "-C", "--defined-only",
                    str(program)).splitlines():
        address, kind, name = line.split(" ", 2)
        start = int(address, 16)
        if kind in "tT" and not name.startswith(".") and any(
                low <= start < high for low, high in code):
            symbols.append((start, name))
    ends = sorted({start for start, _ in symbols} | {high for _, high in code})
    result, seen = [], set()
    for start, name in symbols:
        if start in seen:
            continue  # an alias of the function before
        seen.add(start)
        end = next(e for e in ends if e > start)
        result.append((start, end, short_name(name)))
    return result


def tables(program, map_path):
    code, data = own_ranges(map_path)
    rows = line_rows(program)
    by_unit = defaultdict(int)
    for low, high in code:
        covered = 0
        for start, end, unit in rows:
            share = overlap(low, high, start, end)
            by_unit[unit] += share
            covered += share
        by_unit["(padding between functions)"] += high - low - covered
    listed = []
    for start, end, name in functions(program, code):
        library = sum(overlap(start, end, s, e) for s, e, unit in rows
                      if unit.startswith("libstdc++"))
        listed.append((end - start, library, name))
    code_bytes = sum(high - low for low, high in code)
    return code_bytes, data, dict(by_unit), listed


def order(pairs):
    return sorted(pairs, key=lambda item: (-item[0], item[-1]))


def render(program, map_path, shipped):
    code_bytes, data, by_unit, listed = tables(program, map_path)
    library = sum(n for unit, n in by_unit.items()
                  if unit.startswith("libstdc++"))
    lines = [f"Velnok.exe's own code, {code_bytes + data:,} bytes: "
             f"{code_bytes:,} of code and {data:,} of read-only data. From "
             f"the line-table build (`make own-code`), whose .text is the "
             f"shipped program's {shipped:,} bytes; of the code, {library:,} "
             f"bytes come from libstdc++'s headers.",
             "",
             "| Source unit | Code bytes |",
             "|---|---:|"]
    lines += [f"| {unit} | {n:,} |"
              for n, unit in order((n, u) for u, n in by_unit.items() if n)]
    small = [item for item in listed if item[0] < LISTED_FUNCTION]
    lines += ["",
              "Velnok.exe's own code by function, with what is inlined into "
              "each:",
              "",
              "| Function | Bytes | Of them libstdc++ |",
              "|---|---:|---:|"]
    lines += [f"| `{name}` | {size:,} | {lib:,} |"
              for size, lib, name in order(listed) if size >= LISTED_FUNCTION]
    if small:
        lines.append(f"| {len(small)} functions of fewer than "
                     f"{LISTED_FUNCTION} bytes | "
                     f"{sum(s for s, _, _ in small):,} | "
                     f"{sum(lib for _, lib, _ in small):,} |")
    return lines


def section_rows(program=LINES_PROGRAM, shipped=SHIPPED_PROGRAM):
    """The report's rows, after checking that the line-table build has the
    shipped program's code."""
    lines_text, shipped_text = text_size(program), text_size(shipped)
    if lines_text != shipped_text:
        sys.exit(f"own_code: the line-table build's .text is {lines_text:,} "
                 f"bytes, the shipped program's {shipped_text:,}: the tables "
                 f"would not describe the shipped code")
    return render(program, f"{program}.map", shipped_text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", action="store_true",
                        help="make the line-table build first")
    parser.add_argument("programs", nargs="*", type=Path,
                        help="the line-table build's program and the "
                             "shipped one (default: Velnok.exe of each "
                             "build)")
    args = parser.parse_args()
    if args.programs and len(args.programs) != 2:
        parser.error("give both programs or neither")
    if args.build:
        build()
    print("\n".join(section_rows(*args.programs)))


if __name__ == "__main__":
    main()
