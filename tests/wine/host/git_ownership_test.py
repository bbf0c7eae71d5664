#!/usr/bin/python3
"""The build job's git steps as a CI container runs them: as root, in a
checkout that belongs to another user, with a HOME of its own. Git refuses
such a repository ("dubious ownership"); the project's own git calls (the
packages' time stamp in installer/build_msi.py, release 1.2.1's sources
with git archive in velnok_wine.installer_packages, which the test kit and
make check use), and a clone of the checkout (as this test makes of the
workspace, where git checks the owner of its .git folder by that path),
must say so, with the fix, and pass once the workflow's own line
(.github/workflows/windows.yml, the step "Git trusts the workspace") has
marked the checkout safe.

The checkout is a clone of this repository's history with the working
tree's files in it, owned by uid 1001. Exit status 77 (skipped) when not
run as root, who alone can give files away.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
WORKFLOW = ROOT / ".github" / "workflows" / "windows.yml"
OTHER_USER = 1001
SKIPPED = 77


def workflow_line():
    """The command of the workflow's step that marks the workspace safe."""
    text = WORKFLOW.read_text(encoding="utf-8")
    match = re.search(r"- name: Git trusts the workspace\n\s+run: (.+)\n", text)
    if not match:
        sys.exit(f"{WORKFLOW}: no step \"Git trusts the workspace\"")
    return match.group(1)


def checkout(folder):
    """A clone with the working tree's tracked files, given to another
    user."""
    subprocess.run(["git", "clone", "--quiet", "--no-checkout", str(ROOT),
                    str(folder)], check=True)
    files = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"],
                           capture_output=True, check=True).stdout
    for name in filter(None, files.decode().split("\0")):
        source = ROOT / name
        if source.is_file():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, folder / name)
    subprocess.run(["git", "-C", str(folder), "reset", "--quiet"], check=True)
    subprocess.run(["chown", "-R", f"{OTHER_USER}:{OTHER_USER}", str(folder)],
                   check=True)


class Steps:
    def __init__(self, tree, work, args):
        self.tree = tree
        self.work = work
        self.args = args
        self.home = work / "home"
        self.home.mkdir()
        self.failures = 0

    def env(self, **more):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("GIT_") and k != "SOURCE_DATE_EPOCH"}
        env.update(HOME=str(self.home), GIT_CONFIG_NOSYSTEM="1",
                   PYTHONPATH=str(self.tree / "tests" / "wine"),
                   PYTHONDONTWRITEBYTECODE="1", **more)
        return env

    def build_msi(self, out):
        return [sys.executable, str(self.tree / "installer" / "build_msi.py"),
                "--programs", str(self.args.programs), "--icon",
                str(self.args.icon), "--work", str(self.work / f"msi-{out}"),
                "--out", str(self.work / out)]

    def packages(self, out):
        return [sys.executable, "-m", "velnok_wine.installer_packages",
                "--programs", str(self.args.programs), "--icon",
                str(self.args.icon), "--player", str(self.args.player),
                "--out", str(self.work / out),
                "--work", str(self.work / f"builds-{out}")]

    def clone(self, out):
        return ["git", "clone", "--quiet", "--no-checkout", str(self.tree),
                str(self.work / out)]

    def expect(self, what, command, refused, **env):
        result = subprocess.run(command, capture_output=True, text=True,
                                env=self.env(**env), cwd=self.work)
        said = result.stdout + result.stderr
        if refused:
            fix = f"git config --global --add safe.directory {self.tree}"
            ok = (result.returncode != 0 and "dubious ownership" in said
                  and fix in said and "shallow" not in said)
            wanted = "refused, naming the ownership and the fix"
        else:
            ok = result.returncode == 0
            wanted = "passes"
        print(f"{'ok  ' if ok else 'FAIL'}  {what}: {wanted}")
        if not ok:
            print("      exit", result.returncode, "\n      "
                  + said.strip().replace("\n", "\n      "))
            self.failures += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--programs", type=Path, required=True)
    parser.add_argument("--icon", type=Path, required=True)
    parser.add_argument("--player", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    args = parser.parse_args()
    for name in ("programs", "icon", "player", "work"):
        setattr(args, name, getattr(args, name).resolve())
    if os.geteuid() != 0:
        print("skipped: only root can give the checkout to another user")
        return SKIPPED
    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    with tempfile.TemporaryDirectory(dir=args.work) as folder:
        work = Path(folder)
        tree = work / "checkout"
        checkout(tree)
        steps = Steps(tree, work, args)
        steps.expect("the packages' time stamp from git log (build_msi.py)",
                     steps.build_msi("refused-msi"), refused=True)
        steps.expect("release 1.2.1's sources by git archive "
                     "(installer_packages)", steps.packages("refused-kit"),
                     refused=True, SOURCE_DATE_EPOCH="1700000000")
        steps.expect("a clone of the checkout", steps.clone("refused-clone"),
                     refused=True)
        mark = subprocess.run(["bash", "-ec", workflow_line()],
                              env=steps.env(GITHUB_WORKSPACE=str(tree)))
        print(f"{'ok  ' if mark.returncode == 0 else 'FAIL'}  the workflow's "
              f"line: {workflow_line()}")
        steps.failures += mark.returncode != 0
        steps.expect("build_msi.py, the workspace marked safe",
                     steps.build_msi("msi"), refused=False)
        steps.expect("installer_packages, the workspace marked safe",
                     steps.packages("kit"), refused=False)
        steps.expect("a clone of the checkout, the workspace marked safe",
                     steps.clone("clone"), refused=False)
    shutil.rmtree(args.work, ignore_errors=True)
    return 1 if steps.failures else 0


if __name__ == "__main__":
    sys.exit(main())
