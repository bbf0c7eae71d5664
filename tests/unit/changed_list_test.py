"""The tests follow the list of programs: with Velnokw's switches changed in
a copy of variants/variants.json, the unit tests, built against the copy,
still pass, and the Wine suite's cases, read with the copy, expect the new
switches wherever they expect Velnokw's player line.

Usage: changed_list_test.py WORK: builds into WORK (a throw-away host build
without the sanitizers, quick to make) and leaves it there.
"""

import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LIST = ROOT / "variants" / "variants.json"
WORK = None  # from the command line
CHANGED = ["/close", "/play", "/changed-by-a-test"]


def changed_list(path):
    """A copy of the list with Velnokw's switches changed; the old ones."""
    entries = json.loads(LIST.read_text(encoding="utf-8"))
    [window] = [e for e in entries if e["program"] == "Velnokw"]
    old, window["switches"] = window["switches"], CHANGED
    path.write_text(json.dumps(entries, indent=2), encoding="utf-8")
    return old


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          **options)


class ChangedListTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        WORK.mkdir(parents=True, exist_ok=True)
        cls.list = WORK / "variants.json"
        cls.old = changed_list(cls.list)

    def test_the_unit_tests_pass_built_against_the_copy(self):
        build = WORK / "build"
        run("cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Debug", f"-DVELNOK_VARIANT_LIST={self.list}")
        header = (build / "variants" / "listed_variants.h").read_text()
        self.assertIn(f'" {" ".join(CHANGED)} "', header,
                      "the build did not read the copy")
        run("cmake", "--build", str(build), "--target", "velnok_unit_tests",
            "-j", str(os.cpu_count() or 2))
        tests = subprocess.run([str(build / "tests" / "unit" /
                                    "velnok_unit_tests"), "--gtest_brief=1"],
                               capture_output=True, text=True)
        self.assertEqual(tests.returncode, 0, tests.stdout[-4000:])

    def test_the_wine_cases_follow_the_copy(self):
        # The harness reads the list beside its package when there is one,
        # as in the test kit: a copy of the package with the changed list.
        harness = WORK / "harness"
        shutil.rmtree(harness, ignore_errors=True)
        shutil.copytree(ROOT / "tests" / "wine" / "velnok_wine",
                        harness / "velnok_wine",
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(ROOT / "variants" / "variant_list.py",
                    harness / "velnok_wine")
        shutil.copy(self.list, harness / "velnok_wine" / "variants.json")
        probe = ("import json\n"
                 "from velnok_wine import constants, tables\n"
                 "print(json.dumps({'list': str(constants.VARIANTS_FILE),\n"
                 "  'lines': [c.expect.player.decode('cp1252')\n"
                 "            for c in tables.ALL if c.program == 'Velnokw'\n"
                 "            and c.expect.player]}))\n")
        found = json.loads(run(sys.executable, "-c", probe, cwd=harness,
                               env={**os.environ, "PYTHONPATH": str(harness),
                                    "PYTHONDONTWRITEBYTECODE": "1"}).stdout)
        self.assertEqual(Path(found["list"]).parent, harness / "velnok_wine")
        self.assertTrue(found["lines"], "no case expects Velnokw's player")
        new, old = f' {" ".join(CHANGED)} "', f' {" ".join(self.old)} "'
        self.assertEqual([line for line in found["lines"]
                          if new not in line or old in line], [])


def main():
    global WORK
    if len(sys.argv) < 2:
        sys.exit(__doc__.split("\n\n")[1])
    WORK = Path(sys.argv.pop(1)).resolve()
    unittest.main(verbosity=2)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    main()
