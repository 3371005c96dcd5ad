"""scripts/check-version on the source tree: every version written by hand (debian/changelog,
our packages' names in the README and docs/, msi.cmake's usage example) is CMake's project
version. On a copy, it shows that the check sees a disagreement and says where."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join("scripts", "check-version")
# What the check reads.
READ = ["CMakeLists.txt", "debian/changelog", "README.md", "packaging/windows/msi.cmake", SCRIPT] + \
       [os.path.join("docs", name) for name in os.listdir(os.path.join(ROOT, "docs")) if name.endswith(".md")]


def check(root):
    return subprocess.run([sys.executable, os.path.join(root, SCRIPT)], capture_output=True, text=True)


class VersionTest(unittest.TestCase):
    def setUp(self):
        self.copy = tempfile.mkdtemp(prefix="tintcheck-version-")
        self.addCleanup(shutil.rmtree, self.copy)
        for name in READ:
            os.makedirs(os.path.dirname(os.path.join(self.copy, name)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), os.path.join(self.copy, name))
        with open(os.path.join(ROOT, "CMakeLists.txt")) as text:
            self.version = re.search(r"project\(tintcheck VERSION (\S+)", text.read()).group(1)

    def edit(self, name, old, new):
        path = os.path.join(self.copy, name)
        with open(path) as text:
            content = text.read()
        self.assertIn(old, content)
        with open(path, "w") as text:
            text.write(content.replace(old, new, 1))

    def test_the_source_tree_agrees_with_the_project_version(self):
        result = check(ROOT)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_debian_revision_is_allowed(self):
        self.edit("debian/changelog", f"({self.version})", f"({self.version}-1)")
        result = check(self.copy)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_disagreement_is_one_line(self):
        self.edit("CMakeLists.txt", f"VERSION {self.version} ", "VERSION 99.0.0 ")
        result = check(self.copy)
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.splitlines()
        self.assertTrue(any(line.startswith("check-version: debian/changelog:") for line in lines), lines)
        self.assertTrue(any(line.startswith("check-version: README.md:") for line in lines), lines)
        self.assertTrue(any(line.startswith("check-version: packaging/windows/msi.cmake:") for line in lines),
                        lines)
        self.assertTrue(all(line.startswith("check-version: ") and "99.0.0" in line for line in lines), lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
