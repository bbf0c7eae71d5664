"""Every link between the project's Markdown pages leads somewhere.

The README points users and contributors to pages of docs/, to the users'
README, to the harness's README and to the screenshots; those pages point
back and to each other. A page moved or renamed, or a heading reworded,
leaves a link that a reader follows to nothing: each relative link must
name a file of the checkout, and a link with `#part` a heading of it.
Addresses outside the checkout (https:, mailto:) are not followed.
"""
import re
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# [text](target) and ![alt](target); a target ends at a blank or ")".
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
# The check's own page of broken links, for its test.
FIXTURE = "tests/docs/links_fixture.md"
FENCE = re.compile(r"^```.*?^```", re.S | re.M)


def pages():
    listed = subprocess.run(["git", "ls-files", "--cached", "--others",
                             "--exclude-standard", "*.md"], cwd=ROOT,
                            capture_output=True, text=True, check=True)
    return [ROOT / name for name in listed.stdout.split()
            if not name.startswith("build/") and name != FIXTURE]


def anchor(heading):
    """A heading's anchor as the forge makes it: lower case, punctuation
    dropped, blanks made hyphens."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    text = FENCE.sub("", page.read_text(encoding="utf-8"))
    return {anchor(line.lstrip("#")) for line in text.splitlines()
            if line.startswith("#")}


def broken(page):
    text = FENCE.sub("", page.read_text(encoding="utf-8"))
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, part = target.partition("#")
        where = (page.parent / path).resolve() if path else page
        if not where.exists():
            yield f"{page.relative_to(ROOT)}: {target}: no such file"
        elif part and where.suffix == ".md" and part not in anchors(where):
            yield f"{page.relative_to(ROOT)}: {target}: no such heading"


class LinksTest(unittest.TestCase):
    def test_the_readme_and_docs_are_among_the_pages(self):
        names = {page.relative_to(ROOT).as_posix() for page in pages()}
        self.assertLessEqual({"README.md", "CONTRIBUTING.md", "CHANGELOG.md",
                              "docs/design.md", "docs/windows.md",
                              "docs/release.md", "docs/bench.md"}, names)

    def test_every_relative_link_leads_to_a_file_and_heading(self):
        self.assertEqual([problem for page in pages()
                          for problem in broken(page)], [])

    def test_a_broken_link_is_found(self):
        # The check itself, on a page of its own beside this file.
        page = ROOT / FIXTURE
        self.assertEqual(sorted(broken(page)), [
            "tests/docs/links_fixture.md: #nowhere: no such heading",
            "tests/docs/links_fixture.md: ../../no-such-page.md: no such file",
        ])


if __name__ == "__main__":
    sys.exit(unittest.main())
