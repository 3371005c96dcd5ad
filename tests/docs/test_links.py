"""The README and the pages of docs/ against the repository: every relative link names a file
that exists, and every #anchor names a heading of the page it points to, so that a section
moved from one page to another cannot leave a link behind that leads nowhere."""
import os
import re
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOCS = os.path.join(ROOT, "docs")
PAGES = [os.path.join(ROOT, "README.md")] + sorted(
    os.path.join(DOCS, name) for name in os.listdir(DOCS) if name.endswith(".md"))
FENCE = re.compile(r"^```.*?^```", re.M | re.S)
CODE = re.compile(r"`[^`\n]*`")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.+?)\s*$", re.M)


def prose(path):
    """The page without its code blocks and code spans, where brackets are not links."""
    with open(path) as text:
        return CODE.sub("", FENCE.sub("", text.read()))


def anchors(path):
    """The anchors that the headings of a Markdown page get, as GitHub makes them."""
    with open(path) as text:
        headings = HEADING.findall(FENCE.sub("", text.read()))
    return {re.sub(r"[^\w\- ]", "", heading.replace("`", "").lower()).replace(" ", "-")
            for heading in headings}


class LinksTest(unittest.TestCase):
    def test_every_link_leads_somewhere(self):
        checked = 0
        for page in PAGES:
            for target in LINK.findall(prose(page)):
                if re.match(r"^[a-z]+:", target):
                    continue  # another site
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                with self.subTest(page=os.path.relpath(page, ROOT), link=target):
                    self.assertTrue(os.path.exists(resolved), f"{path} does not exist")
                    if anchor:
                        self.assertIn(anchor, anchors(resolved), f"no heading makes #{anchor}")
                checked += 1
        self.assertGreater(checked, 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
