"""Just enough of a 32-bit PE file's headers to place a code address."""

import struct
from pathlib import Path

IMAGE_SCN_MEM_EXECUTE = 0x20000000
PE32_MAGIC = 0x10B


class PeImage:
    """Image base, image size and sections of one executable file."""

    def __init__(self, path):
        self.path = Path(path)
        data = self.path.read_bytes()
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        coff = pe_offset + 4
        sections, = struct.unpack_from("<H", data, coff + 2)
        optional_size, = struct.unpack_from("<H", data, coff + 16)
        optional = coff + 20
        magic, = struct.unpack_from("<H", data, optional)
        if magic != PE32_MAGIC:
            raise ValueError(f"{path}: not a 32-bit image")
        self.image_base, = struct.unpack_from("<I", data, optional + 28)
        self.size_of_image, self.size_of_headers = struct.unpack_from(
            "<II", data, optional + 56)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("ascii")
            virtual_size, rva = struct.unpack_from("<II", data, entry + 8)
            flags, = struct.unpack_from("<I", data, entry + 36)
            self.sections.append((name, rva, virtual_size, flags))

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


# ---------------------------------------------------------------- functions
# Which function holds an offset, so that a failure report can be checked
# against the code that raised it: from the COFF symbol table of an image
# built with its symbols (the fault probe), or from the exports of a system
# library. A function reaches to the next one's start.

IMAGE_SYM_DTYPE_FUNCTION = 0x20
IMAGE_SYM_CLASS_EXTERNAL = 2
COFF_SYMBOL_SIZE = 18


def _headers(data):
    pe_offset, = struct.unpack_from("<I", data, 0x3C)
    coff = pe_offset + 4
    sections, = struct.unpack_from("<H", data, coff + 2)
    optional_size, = struct.unpack_from("<H", data, coff + 16)
    table = coff + 20 + optional_size
    raw = []
    for i in range(sections):
        entry = table + 40 * i
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from(
            "<IIII", data, entry + 8)
        raw.append((rva, virtual_size, raw_offset))
    return coff, coff + 20, raw


def _file_offset(raw_sections, rva):
    for start, size, raw_offset in raw_sections:
        if start <= rva < start + size:
            return raw_offset + rva - start
    raise ValueError(f"rva {rva:#x} lies in no section")


def coff_functions(path):
    """(offset from the image's start, name) of each function symbol, and
    of each external one, which is how a hand-written function (the stack
    probe) shows."""
    data = Path(path).read_bytes()
    coff, _, raw = _headers(data)
    table, count = struct.unpack_from("<II", data, coff + 8)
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
            functions.append((raw[section - 1][0] + value,
                              name.rstrip(b"\0").decode("ascii")))
        index += 1 + aux
    return functions


def exported_functions(path):
    """(offset from the image's start, name) of each named export."""
    data = Path(path).read_bytes()
    _, optional, raw = _headers(data)
    export_rva, = struct.unpack_from("<I", data, optional + 96)
    directory = _file_offset(raw, export_rva)
    (names, functions_rva, names_rva, ordinals_rva) = struct.unpack_from(
        "<4I", data, directory + 24)
    functions = []
    for i in range(names):
        name_rva, = struct.unpack_from(
            "<I", data, _file_offset(raw, names_rva) + 4 * i)
        ordinal, = struct.unpack_from(
            "<H", data, _file_offset(raw, ordinals_rva) + 2 * i)
        address, = struct.unpack_from(
            "<I", data, _file_offset(raw, functions_rva) + 4 * ordinal)
        start = _file_offset(raw, name_rva)
        name = data[start:data.index(b"\0", start)].decode("ascii")
        functions.append((address, name))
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
