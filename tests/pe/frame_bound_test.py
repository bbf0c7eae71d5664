"""The programs' bound on a frame holds where it matters: at the link,
where the whole-program optimisation puts the code together and gives
each function its frame. A unit whose one function needs more than a
page of stack is compiled and linked as the programs are (the options
come from the build): the link must refuse it for its frame; the same
unit with a frame within the bound must link.

Usage: frame_bound_test.py COMPILER -- OPTION..."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

UNIT = """
extern "C" void Use(volatile char* bytes) {{ bytes[0] = 1; }}
int main() {{
  volatile char bytes[{size}];
  Use(bytes);
  return bytes[{size} - 1];
}}
"""


class FrameBound(unittest.TestCase):
    compiler = None
    options = []

    def link(self, size):
        with tempfile.TemporaryDirectory() as work:
            source = Path(work, "unit.cpp")
            source.write_text(UNIT.format(size=size), encoding="ascii")
            # No start-up of the programs' own: the C run-time's, whose
            # frames are not the programs' concern.
            command = [self.compiler, *self.options, "-std=c++20", "-flto",
                       "-fno-fat-lto-objects", str(source),
                       "-o", str(Path(work, "unit.exe"))]
            return subprocess.run(command, capture_output=True, text=True)

    def test_a_frame_of_a_page_fails_the_link(self):
        run = self.link(4096)
        self.assertNotEqual(run.returncode, 0, run.stderr)
        self.assertIn("frame size of", run.stderr)
        self.assertIn("lto", run.stderr)

    def test_a_frame_within_the_bound_links(self):
        run = self.link(2048)
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    separator = sys.argv.index("--")
    FrameBound.compiler = sys.argv[1]
    FrameBound.options = sys.argv[separator + 1:]
    unittest.main(argv=sys.argv[:1])
