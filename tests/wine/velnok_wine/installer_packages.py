"""The packages that the installer's suite installs, built with
installer/build_msi.py (Debian's wixl) into one folder, for both
architectures, so that the suite takes them ready-made where they cannot be
built: on Windows, from the test kit (tools/test_kit.py).

The folder holds each package at <arch>/<role>/ under the name that
build_msi.py gave it (the name gives its version, and the x86 package's
refusal names the x64 package by it):

- new: the package of the built programs;
- old: release 1.1.0's version, holding other files (copies of the stand-in
  player under the programs' names);
- rebuilt: the new package's version, with the last program changed by a
  byte at its end (rebuilt_programs);
- user/new: the per-user package of the built programs; user/newer: the
  per-user package of a higher version (NEWER_VERSION), holding the
  rebuilt programs;
- release: the x86 package of release 1.2.1 (the same in both folders),
  built by that release's own sources, taken from the repository's history
  with `git archive` (a shallow clone lacks them), from the real programs,
  version blocks and all, each changed by a byte at its end
  (released_programs): the same file versions as the new package's, with
  other bytes, as every release after it ships them.

The same bytes from every build of a commit. Run as
`python3 -m velnok_wine.installer_packages` with tests/wine on PYTHONPATH.
"""

import argparse
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from . import constants as K
from .built_tools import ROOT

# Only in the repository: the test kit carries the packages ready-made.
BUILD_MSI = ROOT / "installer" / "build_msi.py" if ROOT else None
OLD_VERSION = "1.1.0"
# The per-user upgrade's version: above the packages' own.
NEWER_VERSION = "99.0.0"
# The released versions, each with the commit it was made from
# (installer/releases.json); the last is release 1.2.1, whose package is
# an x86 one only, which on 64-bit Windows registered in the 32-bit view.
RELEASES = ROOT / "installer" / "releases.json" if ROOT else None
# The time that release's builder runs at: it reads the last commit's
# time otherwise, and has no history of its own here.
RELEASE_EPOCH = "1700000000"
ARCHES = ("x86", "x64")
# The per-user package, one for 32- and 64-bit Windows, in a folder of its
# own beside the architectures'.
USER = "user"
# The roles of each architecture's packages, and of the per-user ones.
ROLES = {**{arch: ("new", "old", "rebuilt", "release") for arch in ARCHES},
         USER: ("new", "newer")}


def package(folder, arch, role):
    """The one package of `role` for `arch` in a folder of packages."""
    found = sorted((Path(folder) / arch / role).glob("*.msi"))
    if len(found) != 1:
        raise FileNotFoundError(f"no single package in {folder}/{arch}/{role}"
                                f" (found {len(found)})")
    return found[0]


def version_of(path):
    """The product version that a package's name, Velnok-<version>-<arch>.msi
    (or a release's Velnok-<version>.msi), gives."""
    return Path(path).stem.split("-")[1]


def stand_in_programs(folder, stand_in):
    """Programs of another content for the older packages: copies of the
    stand-in player under the programs' names."""
    folder.mkdir(parents=True, exist_ok=True)
    for program in K.PROGRAMS:
        shutil.copyfile(stand_in, folder / f"{program}.exe")
    return folder


def rebuilt_programs(folder, programs):
    """The built programs with the last one changed by a byte at its end."""
    folder.mkdir(parents=True, exist_ok=True)
    for program in K.PROGRAMS:
        shutil.copyfile(Path(programs) / f"{program}.exe",
                        folder / f"{program}.exe")
    with open(folder / f"{K.PROGRAMS[-1]}.exe", "ab") as changed:
        changed.write(b"\0")
    return folder


def released_programs(folder, programs):
    """The built programs, each changed by a byte at its end: their file
    versions are the new package's, their bytes are not."""
    folder.mkdir(parents=True, exist_ok=True)
    for program in K.PROGRAMS:
        data = (Path(programs) / f"{program}.exe").read_bytes()
        (folder / f"{program}.exe").write_bytes(data + b"\1")
    return folder


def _run(command, env=None):
    result = subprocess.run(command, capture_output=True, text=True,
                            env=env)
    if result.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))}: exit "
                 f"{result.returncode}\n{result.stderr}")
    return [Path(line) for line in result.stdout.split()]


def build_both(programs, icon, work, version=None, packages=ARCHES):
    """The x86 and the x64 package of `programs` (or those of `packages`,
    the per-user one among them), by architecture."""
    command = [sys.executable, str(BUILD_MSI), "--programs", str(programs),
               "--icon", str(icon), "--work", str(work),
               "--out", str(work / "out")]
    command += [arg for arch in packages for arg in ("--package", arch)]
    if version:
        command += ["--version", version]
    return {path.stem.rsplit("-", 1)[1]: path for path in _run(command)}


def last_release():
    """The last entry of the list of released versions."""
    return json.loads(RELEASES.read_text(encoding="utf-8"))[-1]


def git_failure(command, stderr):
    """What to say when git fails on the repository: a repository that
    another user owns is refused by git 2.35.2 and later (as a CI
    container's checkout is, whose steps run as root); a shallow clone
    lacks the history."""
    if "dubious ownership" in stderr:
        return (f"{command}: git refuses {ROOT}: it belongs to another user "
                "(\"dubious ownership\"). Mark it safe for this user with\n"
                f"  git config --global --add safe.directory {ROOT}")
    shallow = subprocess.run(["git", "-C", str(ROOT), "rev-parse",
                              "--is-shallow-repository"],
                             capture_output=True, text=True)
    why = ("release 1.2.1's package needs the repository's history, which "
           "a shallow clone lacks: fetch it whole (git fetch --unshallow)"
           if shallow.stdout.strip() == "true" else
           "release 1.2.1's package needs that commit of the repository's "
           "history")
    return f"{command}: {stderr.strip()}\n({why})"


def release_package(programs, icon, work):
    """The x86 package of release 1.2.1, built by that release's own
    sources from `programs`."""
    commit = last_release()["commit"]
    archive = subprocess.run(
        ["git", "-C", str(ROOT), "archive", "--format=tar", commit,
         "installer", "variants"], capture_output=True)
    if archive.returncode != 0:
        sys.exit(git_failure(f"git archive {commit}",
                             archive.stderr.decode(errors="replace")))
    sources = work / "sources"
    with tarfile.open(fileobj=io.BytesIO(archive.stdout)) as tar:
        tar.extractall(sources)
    [path] = _run([sys.executable, str(sources / "installer" / "build_msi.py"),
                   "--programs", str(programs), "--icon", str(icon),
                   "--work", str(work), "--dist", str(work / "out")],
                  env={**os.environ, "SOURCE_DATE_EPOCH": RELEASE_EPOCH})
    return path


def build_all(programs, icon, player, out, work):
    """Builds every package into `out` (made afresh), with `work` as the
    builders' folder; each build in a process of its own, at once."""
    for folder in (out, work):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
    old = stand_in_programs(work / "old-programs", player)
    rebuilt = rebuilt_programs(work / "rebuilt-programs", programs)
    released = released_programs(work / "released-programs", programs)
    with ThreadPoolExecutor() as pool:
        new = pool.submit(build_both, programs, icon, work / "new",
                          packages=(*ARCHES, USER))
        newer = pool.submit(build_both, rebuilt, icon, work / "newer",
                            NEWER_VERSION, (USER,))
        older = pool.submit(build_both, old, icon, work / "old", OLD_VERSION)
        changed = pool.submit(build_both, rebuilt, icon, work / "rebuilt")
        release = pool.submit(release_package, released, icon,
                              work / "release")
        built = {(arch, role): future.result()[arch]
                 for role, future in (("new", new), ("old", older),
                                      ("rebuilt", changed))
                 for arch in ARCHES}
        built.update({(arch, "release"): release.result() for arch in ARCHES})
        built.update({(USER, "new"): new.result()[USER],
                      (USER, "newer"): newer.result()[USER]})
    for (arch, role), path in built.items():
        (out / arch / role).mkdir(parents=True)
        shutil.copyfile(path, out / arch / role / path.name)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, type=Path,
                        help="folder that holds the built programs")
    parser.add_argument("--icon", required=True, type=Path,
                        help="the programs' icon, as the packages carry it")
    parser.add_argument("--player", required=True, type=Path,
                        help="the stand-in player, the old packages' "
                             "programs")
    parser.add_argument("--out", required=True, type=Path,
                        help="the folder of packages to write")
    parser.add_argument("--work", required=True, type=Path,
                        help="folder for the builders")
    args = parser.parse_args()
    print(build_all(args.programs.resolve(), args.icon.resolve(),
                    args.player.resolve(), args.out.resolve(),
                    args.work.resolve()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
