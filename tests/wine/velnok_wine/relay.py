"""Reads Wine's relay trace: the calls that a program made into the system,
with their arguments, which no window or file shows (a box's type code and
owner, the access asked for when a key is opened, the flags of a process
creation)."""

import re

_CALL = re.compile(r"^[0-9a-f]{4}:Call (?:[\w.]+\.)?(\w+)\((.*)\) ret=([0-9a-f]{8})$")


def split_arguments(text):
    """Splits a relay argument list at the commas outside quoted strings.
    Each argument is (number, string or None): a pointer to a text shows as
    `0040a000 "text"`, and the text keeps Wine's escapes."""
    args, current, quoted, escaped = [], [], False, False
    for char in text:
        if quoted:
            current.append(char)
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                quoted = False
        elif char == '"':
            quoted = True
            current.append(char)
        elif char == ",":
            args.append("".join(current))
            current = []
        else:
            current.append(char)
    if current or args:
        args.append("".join(current))
    return [_argument(arg.strip()) for arg in args]


def _argument(text):
    number, _, rest = text.partition(" ")
    quoted = rest.startswith('"') and rest.endswith('"') and len(rest) > 1
    return int(number, 16), unescape(rest[1:-1]) if quoted else None


_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}


def unescape(text):
    """Undoes the escapes with which the trace writes a text."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            code = text[i + 1]
            if code == "x" and i + 3 < len(text):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append(_ESCAPES.get(code, code))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def calls_from(trace, image, functions):
    """The calls to `functions` whose return address lies in `image` (a
    PeImage): the program's own calls, not those that the system's
    libraries make on its behalf. A list of (name, [arguments])."""
    found = []
    for line in trace.splitlines():
        match = _CALL.match(line.strip())
        if not match or match.group(1) not in functions:
            continue
        if image.holds_address(int(match.group(3), 16)):
            found.append((match.group(1), split_arguments(match.group(2))))
    return found
