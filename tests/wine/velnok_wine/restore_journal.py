"""The journal of a run on a machine that is kept (windows_machine.py): what
the run is about to change, written under its work folder before the
change, so that what a run that was ended (killed, or its machine
restarted) left changed can be put back later with `--restore`.

The first line says when the run opened the journal; each line after it
is one item, in JSON:

- a key that the run writes, as it was: its values and subkeys all the
  way down, or, when it was missing, the outermost key on its way that
  was missing (which the run may make, and which is removed again);
- a value of the system's own keys that the run sets, as it was (or
  missing);
- a path that the run claims (a file, or the outermost folder on its way
  that was missing), which is removed again.

Putting back goes item by item, the last first, each on its own: one that
fails is listed and kept in the journal, and the others are still put
back. Several journals (one run's left over when another ran after it,
over what the first had changed) are put back the newest first, so that
what the first found is what stays. A key is put back value by value and subkey by subkey: a key that
was there is never deleted and made again, which would lose its owner and
its permissions (many of the system's keys belong to TrustedInstaller);
only keys that the run made are deleted.

The registry is reached through a small interface (`Registry`), the
winreg one on Windows, so that this module is the same everywhere.
"""

import json
import os
import time
from pathlib import Path

FILE_NAME = "restore-journal.jsonl"


class JournalError(RuntimeError):
    pass


class Registry:
    """What putting back needs of a registry. A key is (root, path, view),
    root and view as the journal names them; a value is (data, type)."""

    def exists(self, key):
        raise NotImplementedError

    def values(self, key):
        """{name: (data, type)} of the key's values."""
        raise NotImplementedError

    def subkeys(self, key):
        raise NotImplementedError

    def create(self, key):
        raise NotImplementedError

    def set_value(self, key, name, value):
        raise NotImplementedError

    def delete_value(self, key, name):
        raise NotImplementedError

    def delete_tree(self, key):
        """Deletes a key that the run made, with all below it."""
        raise NotImplementedError


def _encode(data):
    return {"hex": data.hex()} if isinstance(data, bytes) else data


def _decode(data):
    return bytes.fromhex(data["hex"]) if isinstance(data, dict) else data


def read_tree(registry, key):
    """A key's values and subkeys, all the way down, as the journal holds
    them; None when it is missing."""
    if not registry.exists(key):
        return None
    root, path, view = key
    return {"values": [[name, _encode(data), kind] for name, (data, kind)
                       in sorted(registry.values(key).items())],
            "keys": {name: read_tree(registry, (root, f"{path}\\{name}", view))
                     for name in registry.subkeys(key)}}


def outermost_missing(registry, key):
    root, path, view = key
    parts = path.split("\\")
    for end in range(1, len(parts) + 1):
        if not registry.exists((root, "\\".join(parts[:end]), view)):
            return "\\".join(parts[:end])
    return None


class Journal:
    """The journal file under a work folder."""

    def __init__(self, work):
        self.path = Path(work) / FILE_NAME

    def open_new(self):
        """Starts a run's journal; refuses when one is left from a run
        that did not put back what it changed."""
        if self.path.exists():
            raise JournalError(
                f"{self.path} holds what an earlier run changed and did not "
                "put back: run the same command with --restore first")
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.path.write_text(json.dumps(_header(time.time())) + "\n",
                             encoding="utf-8")

    def add(self, item):
        """Writes one item, through to the disk, before its change."""
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(item) + "\n")
            out.flush()
            os.fsync(out.fileno())

    def _lines(self):
        """Every line that was written whole; a last line cut off by the
        end of the run is none (its change was never made)."""
        if not self.path.exists():
            return []
        found = []
        for line in self.path.read_text(encoding="utf-8").splitlines():
            try:
                found.append(json.loads(line))
            except json.JSONDecodeError:
                continue
        return found

    def items(self):
        """The items, in order."""
        return [i for i in self._lines() if i.get("what") != _HEADER]

    def opened(self):
        """When the run opened the journal (a time stamp); for one without
        that line, when it was last written."""
        for line in self._lines():
            if line.get("what") == _HEADER:
                return line["opened"]
        return self.path.stat().st_mtime

    def keep_only(self, items):
        """Keeps the items not put back, or removes the journal when there
        are none."""
        if not items:
            self.path.unlink(missing_ok=True)
            return
        lines = [_header(self.opened()), *items]
        self.path.write_text("".join(json.dumps(i) + "\n" for i in lines),
                             encoding="utf-8")


_HEADER = "journal"


def _header(opened):
    return {"what": _HEADER, "opened": opened}


def newest_first(journals):
    """The journals that are there (one that holds no item yet is still
    to be removed), the one opened last first."""
    return sorted((j for j in journals if j.path.exists()),
                  key=Journal.opened, reverse=True)


def key_item(registry, root, path, view):
    """The item of a key that the run writes, read now."""
    key = (root, path, view)
    missing = outermost_missing(registry, key)
    return {"what": "key", "root": root, "path": path, "view": view,
            "missing": missing,
            "tree": None if missing else read_tree(registry, key)}


def value_item(registry, root, path, view, name):
    key = (root, path, view)
    value = registry.values(key).get(name) if registry.exists(key) else None
    return {"what": "value", "root": root, "path": path, "view": view,
            "name": name, "missing": outermost_missing(registry, key),
            "value": None if value is None else [_encode(value[0]), value[1]]}


def path_item(path):
    return {"what": "path", "path": str(path)}


def describe(item):
    where = item.get("path")
    if item["what"] == "path":
        return where
    name = f" [{item['name'] or '(default)'}]" if item["what"] == "value" \
        else ""
    return f"{item['root']}\\{where}{name} ({item['view']}-bit view)"


def _put_back_tree(registry, key, tree):
    """The key as the tree says, value by value, keeping the key itself;
    subkeys that the run made are deleted."""
    if not registry.exists(key):
        registry.create(key)
    saved = {name: (_decode(data), kind) for name, data, kind in
             tree["values"]}
    now = registry.values(key)
    for name in now.keys() - saved.keys():
        registry.delete_value(key, name)
    for name, value in saved.items():
        if now.get(name) != value:
            registry.set_value(key, name, value)
    root, path, view = key
    for name in set(registry.subkeys(key)) - tree["keys"].keys():
        registry.delete_tree((root, f"{path}\\{name}", view))
    for name, subtree in tree["keys"].items():
        _put_back_tree(registry, (root, f"{path}\\{name}", view), subtree)


def _put_back(item, registry, remove_path):
    if item["what"] == "path":
        if not remove_path(Path(item["path"])):
            raise JournalError("still in use")
        return
    root, view = item["root"], item["view"]
    if item["missing"] is not None:
        # Made by the run, from its outermost missing key on.
        missing = (root, item["missing"], view)
        if registry.exists(missing):
            registry.delete_tree(missing)
        return
    key = (root, item["path"], view)
    if item["what"] == "key":
        _put_back_tree(registry, key, item["tree"])
    elif item["value"] is None:
        if item["name"] in registry.values(key):
            registry.delete_value(key, item["name"])
    else:
        data, kind = item["value"]
        registry.set_value(key, item["name"], (_decode(data), kind))


def put_back(journal, registry, remove_path):
    """Puts back every item of the journal, the last first, each on its
    own; returns the failures, as lines, and keeps their items in the
    journal (all put back: the journal is removed)."""
    failures, left = [], []
    for item in reversed(journal.items()):
        try:
            _put_back(item, registry, remove_path)
        except Exception as error:  # noqa: BLE001 - listed, then the next
            failures.append(f"{describe(item)}: {type(error).__name__}: "
                            f"{error}")
            left.insert(0, item)
    journal.keep_only(left)
    return failures
