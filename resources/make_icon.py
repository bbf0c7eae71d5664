"""Builds the application's .ico file from its two text pixel maps.

Usage: make_icon.py OUT.ico MAP32 MAP16

A map has one character per pixel and one line per row, top row first.
Lines starting with '#' are comments. The file holds a 32 x 32 and a
16 x 16 image, both 4 bits per pixel with the standard 16-colour palette.
"""

import struct
import sys

# Letter -> (palette index, RGB). Lower case are the dark colours, upper
# case the bright ones; the order is the standard VGA one, 0 to 15.
PALETTE = {
    'k': (0, 0x000000),   # black
    'r': (1, 0x800000),   # dark red
    'g': (2, 0x008000),   # dark green
    'y': (3, 0x808000),   # dark yellow
    'b': (4, 0x000080),   # dark blue
    'm': (5, 0x800080),   # dark magenta
    'c': (6, 0x008080),   # dark cyan
    's': (7, 0xC0C0C0),   # light grey (silver)
    'd': (8, 0x808080),   # dark grey
    'R': (9, 0xFF0000),   # red
    'G': (10, 0x00FF00),  # green
    'Y': (11, 0xFFFF00),  # yellow
    'B': (12, 0x0000FF),  # blue
    'M': (13, 0xFF00FF),  # magenta
    'C': (14, 0x00FFFF),  # cyan
    'W': (15, 0xFFFFFF),  # white
}
# Transparent: mask bit set, colour index 0, so the screen shows through.
TRANSPARENT = '.'

SIZES = (32, 16)
BITMAPINFOHEADER_SIZE = 40


class MapError(Exception):
    pass


def read_map(path, size):
    """Returns the map's rows, checked to be size x size known characters."""
    try:
        with open(path, encoding='utf-8') as f:
            lines = [line.rstrip('\r\n') for line in f]
    except UnicodeDecodeError:
        raise MapError(f'{path}: not UTF-8 text')
    rows = [(n, line) for n, line in enumerate(lines, 1)
            if not line.startswith('#')]
    if len(rows) != size:
        raise MapError(f'{path}: {len(rows)} pixel rows, expected {size}')
    for n, line in rows:
        if len(line) != size:
            raise MapError(f'{path}:{n}: {len(line)} pixels, expected {size}')
        for col, ch in enumerate(line, 1):
            if ch != TRANSPARENT and ch not in PALETTE:
                raise MapError(f'{path}:{n}:{col}: unknown character {ch!r}')
    return [line for _, line in rows]


def padded(row):
    return row + b'\0' * (-len(row) % 4)


def colour_rows(rows):
    """The 4-bit image, bottom row first, left pixel in the high nibble."""
    out = b''
    for line in reversed(rows):
        idx = [PALETTE[ch][0] if ch in PALETTE else 0 for ch in line]
        out += padded(bytes(idx[i] << 4 | idx[i + 1]
                            for i in range(0, len(idx), 2)))
    return out


def mask_rows(rows):
    """The 1-bit mask, bottom row first, leftmost pixel in the top bit."""
    out = b''
    for line in reversed(rows):
        bits = [ch == TRANSPARENT for ch in line]
        out += padded(bytes(sum(bits[i + j] << (7 - j) for j in range(8))
                            for i in range(0, len(bits), 8)))
    return out


def palette_bytes():
    out = b''
    for index, rgb in sorted(PALETTE.values()):
        out += struct.pack('<BBBB', rgb & 0xFF, rgb >> 8 & 0xFF, rgb >> 16, 0)
    return out


def image(rows):
    size = len(rows)
    bits = colour_rows(rows) + mask_rows(rows)
    header = struct.pack('<IiiHHIIiiII', BITMAPINFOHEADER_SIZE, size,
                         2 * size, 1, 4, 0, len(bits), 0, 0, 0, 0)
    return header + palette_bytes() + bits


def icon_file(images):
    """ICONDIR, one ICONDIRENTRY per image, then the images in that order."""
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4,
                           len(data), offset)
        offset += len(data)
    return out + b''.join(data for _, data in images)


def main(argv):
    if len(argv) != 4:
        sys.exit('usage: make_icon.py OUT.ico MAP32 MAP16')
    try:
        images = [(size, image(read_map(path, size)))
                  for size, path in zip(SIZES, argv[2:])]
    except (MapError, OSError) as e:
        sys.exit(f'make_icon.py: {e}')
    with open(argv[1], 'wb') as f:
        f.write(icon_file(images))


if __name__ == '__main__':
    main(sys.argv)
