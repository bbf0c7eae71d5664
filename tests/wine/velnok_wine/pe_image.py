"""Just enough of a 32-bit PE file to place a code address, read with
pefile (as the PE checks read the built programs)."""

import struct
import sys
from pathlib import Path

try:
    import pefile
except ImportError:
    sys.exit(f"velnok_wine: {sys.executable} cannot import pefile: install "
             f"it with `sudo apt-get install python3-pefile` (on Windows: "
             f"`python -m pip install pefile`)")

IMAGE_SCN_MEM_EXECUTE = 0x20000000
EXPORT_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]
IMAGE_SYM_DTYPE_FUNCTION = 0x20
IMAGE_SYM_CLASS_EXTERNAL = 2
COFF_SYMBOL_SIZE = 18


def _open(path):
    """The file's headers and section table, nothing more parsed yet."""
    pe = pefile.PE(str(path), fast_load=True)
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        pe.close()
        raise ValueError(f"{path}: not a 32-bit image")
    return pe


class PeImage:
    """Image base, image size and sections of one executable file."""

    def __init__(self, path):
        self.path = Path(path)
        pe = _open(self.path)
        self.image_base = pe.OPTIONAL_HEADER.ImageBase
        self.size_of_image = pe.OPTIONAL_HEADER.SizeOfImage
        self.sections = [(s.Name.rstrip(b"\0").decode("ascii"),
                          s.VirtualAddress, s.Misc_VirtualSize,
                          s.Characteristics) for s in pe.sections]
        self._symbol_table = (pe.FILE_HEADER.PointerToSymbolTable,
                              pe.FILE_HEADER.NumberOfSymbols)
        pe.close()

    def section_of(self, offset):
        """The section (name, rva, size, flags) that holds an offset from
        the image's start, or None."""
        for section in self.sections:
            _, rva, size, _ = section
            if rva <= offset < rva + size:
                return section
        return None

    def is_code(self, offset):
        section = self.section_of(offset)
        return section is not None and bool(section[3] & IMAGE_SCN_MEM_EXECUTE)

    def holds_address(self, address):
        """Whether a run-time address lies in the image when it is loaded
        at its preferred base."""
        return 0 <= address - self.image_base < self.size_of_image

    # ------------------------------------------------------------ functions
    # Which function holds an offset, so that a failure report can be
    # checked against the code that raised it: from the COFF symbol table
    # of an image built with its symbols (the fault probe), or from the
    # exports of a system library. A function reaches to the next one's
    # start.

    def coff_functions(self):
        """(offset from the image's start, name) of each function symbol,
        and of each external one, which is how a hand-written function (the
        stack probe) shows."""
        data = self.path.read_bytes()
        table, count = self._symbol_table
        strings = table + COFF_SYMBOL_SIZE * count
        functions = []
        index = 0
        while index < count:
            entry = table + COFF_SYMBOL_SIZE * index
            name = data[entry:entry + 8]
            value, section, kind, storage, aux = struct.unpack_from(
                "<IhHBB", data, entry + 8)
            if name[:4] == b"\0\0\0\0":
                start = strings + struct.unpack_from("<I", name, 4)[0]
                name = data[start:data.index(b"\0", start)]
            if section > 0 and (kind == IMAGE_SYM_DTYPE_FUNCTION
                                or storage == IMAGE_SYM_CLASS_EXTERNAL):
                functions.append((self.sections[section - 1][1] + value,
                                  name.rstrip(b"\0").decode("ascii")))
            index += 1 + aux
        return functions

    def exported_functions(self):
        """(offset from the image's start, name) of each named export."""
        pe = _open(self.path)
        pe.parse_data_directories(directories=[EXPORT_DIRECTORY])
        exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        functions = [(symbol.address, symbol.name.decode("ascii"))
                     for symbol in (exports.symbols if exports else ())
                     if symbol.name is not None]
        pe.close()
        return functions



def function_at(functions, offset):
    """The name of the function that holds `offset`: the last one that
    starts at or before it; None before the first."""
    holder = None
    for start, name in sorted(functions):
        if start > offset:
            break
        holder = name
    return holder
