"""docs/architecture.md against the code: every file that "The road of one announcement" names
exists, and every function, method or type that it names after a file (Owner::Name, or a free
function written Name()) is defined there: in the file, or in the header of the same name
beside it. A map that names what was renamed or moved
fails here, not in a newcomer's hands."""
import os
import re
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MAP = os.path.join(ROOT, "docs", "architecture.md")
ROAD = "## The road of one announcement"
# Where a path of the map is read from: the library's sources, or the repository's root.
PLACES = (os.path.join(ROOT, "src"), ROOT)
PATH = re.compile(r"^[\w/.-]+\.(?:cpp|h|inc)$")
NAME = re.compile(r"^(?:\w+::)+\w+$|^\w+\(\)$")
# Owners that are namespaces, whose functions are defined by their plain names.
NAMESPACES = {"os", "Supervisor", "CallerLoop"}


def road():
    """The numbered steps of the road, each with its backticked words in order."""
    with open(MAP) as text:
        section = text.read().split(ROAD, 1)[1].split("\n## ", 1)[0]
    steps = re.split(r"\n(?=\d+\. )", section)
    return [(step.split(".", 1)[0].strip(), re.findall(r"`([^`]+)`", step)) for step in steps
            if re.match(r"\d+\. ", step)]


def located(path):
    for place in PLACES:
        candidate = os.path.join(place, path)
        if os.path.isfile(candidate):
            return candidate
    return None


def defines(path, qualified):
    """Whether `qualified` (Owner::Name) is defined or declared in `path` or its header."""
    owner, _, name = qualified.removesuffix("()").rpartition("::")
    owner = owner.rpartition("::")[2]
    texts = []
    for candidate in (path, os.path.splitext(path)[0] + ".h"):
        if os.path.isfile(candidate):
            with open(candidate) as text:
                texts.append(text.read())
    patterns = [rf"\b{owner}::{name}\s*\(", rf"\b(?:class|struct)\s+{name}\b"]
    if owner:  # defined inside its class, in the header
        patterns.append(rf"\b(?:class|struct)\s+{owner}\b[^;][\s\S]*?\b{name}\s*\(")
    if not owner or owner in NAMESPACES:
        patterns.append(rf"\b{name}\s*\(")
    return any(re.search(pattern, text) for pattern in patterns for text in texts)


class ArchitectureMapTest(unittest.TestCase):
    def test_the_road_names_files_and_functions_that_exist(self):
        steps = road()
        self.assertGreater(len(steps), 5, "the road was not found in the map")
        checked = 0
        last_file = None
        for number, words in steps:
            for word in words:
                if PATH.match(word):
                    last_file = located(word)
                    self.assertIsNotNone(last_file, f"step {number}: {word} does not exist")
                elif NAME.match(word) and last_file:
                    with self.subTest(step=number, name=word):
                        self.assertTrue(defines(last_file, word),
                                        f"step {number}: {word} is not defined in {os.path.relpath(last_file, ROOT)}")
                    checked += 1
        self.assertGreater(checked, 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
