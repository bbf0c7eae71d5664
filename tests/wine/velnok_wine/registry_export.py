"""Reads the .reg files that regedit exports (`regedit /E`).

A registry tree becomes a dict: key path -> {value name: data}, the data as
written in the file (string values unescaped, the rest as their text, such
as `dword:00000001` or `hex(2):...`), the default value under the name "".
"""

from pathlib import Path

_ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "0": "\0"}


def _quoted(text, start):
    """The unescaped text of the quoted string at `start` and the index
    after its closing quote."""
    out, i = [], start + 1
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(_ESCAPES.get(text[i + 1], text[i + 1]))
            i += 2
        elif c == '"':
            return "".join(out), i + 1
        else:
            out.append(c)
            i += 1
    raise ValueError(f"unterminated string: {text!r}")


def _value(line):
    if line.startswith("@="):
        name, rest = "", line[2:]
    else:
        name, end = _quoted(line, 0)
        if line[end:end + 1] != "=":
            raise ValueError(f"not a value line: {line!r}")
        rest = line[end + 1:]
    if rest.startswith('"'):
        data, _ = _quoted(rest, 0)
        return name, data
    return name, rest


def _logical_lines(text):
    """Lines with hex continuations (a trailing backslash) joined."""
    pending = ""
    for line in text.splitlines():
        if pending:
            line = pending + line.strip()
            pending = ""
        if line.endswith("\\") and not line.startswith("["):
            pending = line[:-1]
            continue
        yield line


def parse(text):
    keys, current = {}, None
    for line in _logical_lines(text):
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
        elif line and current is not None and line[0] in '@"':
            name, data = _value(line)
            current[name] = data
    return keys


def read(path):
    return parse(Path(path).read_bytes().decode("utf-16"))


def differences(before, after, ignored=()):
    """What changed between two trees, as readable lines; keys below any
    of the `ignored` prefixes (compared without regard to case) are left
    out."""
    def kept(key):
        return not any(key.lower().startswith(p.lower()) for p in ignored)

    lines = []
    for key in sorted(set(before) | set(after)):
        if not kept(key):
            continue
        if key not in after:
            lines.append(f"key removed: {key}")
        elif key not in before:
            lines.append(f"key added: {key} {after[key]}")
        elif before[key] != after[key]:
            lines.append(f"values changed: {key}: {before[key]} -> "
                         f"{after[key]}")
    return lines
