"""Just enough of a 32-bit PE file's headers to place a code address."""

import struct
from pathlib import Path

IMAGE_SCN_MEM_EXECUTE = 0x20000000
PE32_MAGIC = 0x10B


class PeImage:
    """Image base, image size and sections of one executable file."""

    def __init__(self, path):
        data = Path(path).read_bytes()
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
