"""The Debian packages, made as an administrator would make them and installed into a root of
their own: dpkg-buildpackage on a clean copy of the checkout, lintian on the result (the source
package and the binary ones), then a minimal Debian made with mmdebstrap (from the Debian
registry that apt uses), the packages installed there with their maintainer scripts, and what
they hold checked from outside. The packages and the root are made once for a run of ctest
(fixtures, which the systemd tests share: tests/testbed/debian.py); this test installs into a
copy of the root of its own."""
import faulthandler
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from testbed import RootCopy, debian_packages_for_tests, debian_root, skip_unless_root

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CONSUMER = os.path.join(SOURCE, "tests", "packaging", "consumer")
EXPECTED_OUTPUT = "232.121.218.196 0 0\n"
MULTIARCH = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                           text=True).stdout.strip()
HELPER = "/usr/libexec/tintcheck/raise-receive-cap"


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw)


def version():
    return run("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian", "changelog"), "-S", "Version").stdout.strip()


@skip_unless_root
class DebianPackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Built by ctest's fixture for the run, or now, into a folder of its own, when run by hand.
        packages, cls.temporary = debian_packages_for_tests()
        cls.packages = packages.folder
        cls.debs = packages.debs
        cls.dsc = packages.dsc
        cls.changes = packages.changes
        cls.work = tempfile.mkdtemp(prefix="tintcheck-deb-")
        cls.copy = None
        cls.root = None

    @classmethod
    def tearDownClass(cls):
        if cls.copy:
            cls.copy.close()
        shutil.rmtree(cls.work, ignore_errors=True)
        if cls.temporary:
            shutil.rmtree(cls.temporary, ignore_errors=True)

    def installed_root(self):
        """A minimal Debian with the three packages installed, made once for the class."""
        cls = type(self)
        if cls.root is None:
            # A copy of the run's root, which has systemd and man-db, so that the units and the
            # man pages are checked where they are installed. In a root without a running systemd
            # the units are enabled, not started.
            cls.copy = RootCopy(debian_root()).make()
            cls.copy.install(cls.debs.values())
            cls.root = cls.copy.path
        return cls.root

    def test_lintian_reports_no_error_and_no_warning(self):
        # The .changes file lists the source package too: lintian reads both.
        with open(self.changes) as changes:
            self.assertIn(os.path.basename(self.dsc), changes.read())
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info", "--show-overrides",
                                 self.changes], capture_output=True, text=True)
        shown = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(shown, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Every informational tag that stays has its reason in an overrides file.
        self.assertEqual([line for line in result.stdout.splitlines() if line.startswith("I:")], [], result.stdout)

    def test_each_package_holds_its_own(self):
        expected = {
            "tintcheck-agent": ["./usr/sbin/tintCHECK_AutoDiscover", "./lib/systemd/system/tintcheck-autodiscover.service",
                                f".{HELPER}",
                                "./usr/share/man/man8/tintCHECK_AutoDiscover.8.gz",
                                "./usr/share/doc/tintcheck-agent/copyright"],
            "tintcheck": ["./usr/bin/tintcheck", "./lib/systemd/system/tintcheck-serve.service",
                          "./usr/share/man/man1/tintcheck.1.gz",
                          f"./usr/lib/{MULTIARCH}/wireshark/plugins/tintcheck.lua",
                          "./usr/share/tintcheck/prometheus/tintcheck.rules.yml"],
            "libtintcheck-dev": [f"./usr/lib/{MULTIARCH}/libtintcheck.a",
                                 f"./usr/lib/{MULTIARCH}/cmake/tintcheck/tintcheckConfig.cmake",
                                 f"./usr/lib/{MULTIARCH}/pkgconfig/tintcheck.pc",
                                 "./usr/include/tintcheck/membership/auto_discovery.h"],
        }
        for name, paths in expected.items():
            with self.subTest(package=name):
                contents = [line.split()[-1] for line in run("dpkg-deb", "-c", self.debs[name]).stdout.splitlines()]
                for path in paths:
                    self.assertIn(path, contents)
                # Nothing of another package's, and no developer README.
                for other, theirs in expected.items():
                    if other != name:
                        self.assertFalse(set(theirs) & set(contents), other)
                self.assertFalse([c for c in contents if c.endswith("README.md")])
                # No sysctl.d file, which could come after an administrator's and beat it.
                self.assertFalse([c for c in contents if "sysctl" in c], contents)
        stripped = run("file", "-L", self.extract("tintcheck-agent", "usr/sbin/tintCHECK_AutoDiscover")).stdout
        self.assertIn("stripped", stripped)
        self.assertNotIn("not stripped", stripped)
        self.assertTrue(glob.glob(os.path.join(self.packages, "tintcheck-agent-dbgsym_*.deb")))

    def extract(self, package, path):
        folder = os.path.join(self.work, "extracted", package)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            run("dpkg-deb", "-x", self.debs[package], folder)
        return os.path.join(folder, path)

    def test_installed_the_agent_is_enabled_and_the_observer_is_not(self):
        root = self.installed_root()
        wants = os.path.join(root, "etc", "systemd", "system", "multi-user.target.wants")
        self.assertTrue(os.path.islink(os.path.join(wants, "tintcheck-autodiscover.service")))
        self.assertFalse(os.path.lexists(os.path.join(wants, "tintcheck-serve.service")))
        for unit, program in (("tintcheck-autodiscover", "/usr/sbin/tintCHECK_AutoDiscover"),
                              ("tintcheck-serve", "/usr/bin/tintcheck")):
            with self.subTest(unit=unit):
                path = f"/lib/systemd/system/{unit}.service"
                with open(root + path) as unit_file:
                    self.assertIn(f"ExecStart={program}", unit_file.read())
                result = subprocess.run(["chroot", root, "systemd-analyze", "verify", path], capture_output=True,
                                        text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
        for page in ("8 tintCHECK_AutoDiscover", "1 tintcheck"):
            self.assertTrue(run("chroot", root, "man", "-w", *page.split()).stdout.strip())
        self.assertEqual(run("chroot", root, "tintcheck", "--version").stdout, f"tintcheck {version()}\n")

    def test_the_agent_unit_raises_the_receive_buffer_cap_and_no_maintainer_script_does(self):
        # The unit's start raises it, at install as at every boot, only on a booted system and only
        # where no administrator's file sets it (tests/packaging/test_packaging.py boots it).
        with open(self.extract("tintcheck-agent", "lib/systemd/system/tintcheck-autodiscover.service")) as unit:
            before_start = [line for line in unit.read().splitlines() if line.startswith("ExecStartPre=")]
        self.assertEqual(before_start, [f"ExecStartPre=-+{HELPER}"])
        self.assertTrue(os.access(self.extract("tintcheck-agent", HELPER[1:]), os.X_OK))
        control = os.path.join(self.work, "control")
        run("dpkg-deb", "--control", self.debs["tintcheck-agent"], control)
        for script in os.listdir(control):
            with self.subTest(script=script), open(os.path.join(control, script)) as text:
                self.assertNotIn("/proc/sys", text.read())

    def test_the_consumer_builds_against_the_development_package_alone(self):
        root = self.installed_root()
        build = os.path.join(self.work, "consumer")
        run("cmake", "-S", CONSUMER, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={root}/usr",
            "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF")
        run("cmake", "--build", build)
        self.assertEqual(run(os.path.join(build, "consumer")).stdout, EXPECTED_OUTPUT)

    def test_zz_purge_leaves_nothing_enabled(self):
        root = self.installed_root()
        run("chroot", root, "sh", "-c", "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tintcheck-agent tintcheck")
        wants = os.path.join(root, "etc", "systemd", "system", "multi-user.target.wants")
        self.assertFalse(os.path.lexists(os.path.join(wants, "tintcheck-autodiscover.service")))
        self.assertFalse(os.path.exists(os.path.join(root, "usr", "sbin", "tintCHECK_AutoDiscover")))


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(1500)
    unittest.main(verbosity=2)
