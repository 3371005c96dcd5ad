"""What `cmake --install` lays out, used the way an embedder or an administrator would."""
import faulthandler
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.path.abspath(os.environ.get("TINTCHECK_BUILD", "build/release"))
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CONSUMER = os.path.join(SOURCE, "tests", "packaging", "consumer")
EXAMPLES = os.path.join(SOURCE, "examples")
EXPECTED_OUTPUT = "232.121.218.196 0 0\n"
SYSTEMD_SYSCTL = "/lib/systemd/systemd-sysctl"
# Every folder that systemd-sysctl reads, hidden at a boot in a test.
SYSCTL_FOLDERS = ("/etc/sysctl.d", "/run/sysctl.d", "/usr/local/lib/sysctl.d", "/usr/lib/sysctl.d", "/lib/sysctl.d")
# A boot in a mount namespace of its own: systemd-sysctl reads the administrator's folder ($2),
# what the install put in lib/sysctl.d ($3) and an empty /etc/sysctl.conf ($4) alone, where
# /proc/sys is read-only but for a net.core.rmem_max of its own, the file $1; then come the agent
# unit's commands before its start.
BOOT = f"""
for folder in {' '.join(SYSCTL_FOLDERS)}; do
    if [ -d "$folder" ]; then mount -t tmpfs tintcheck-test "$folder"; fi
done
mount --bind "$2" /etc/sysctl.d
if [ -d "$3" ]; then mount --bind "$3" /usr/lib/sysctl.d; fi
if [ -e /etc/sysctl.conf ]; then mount --bind "$4" /etc/sysctl.conf; fi
mount --bind /proc/sys /proc/sys
mount -o remount,bind,ro /proc/sys
mount --bind "$1" /proc/sys/net/core/rmem_max
{SYSTEMD_SYSCTL}
"""


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw)


class PackagingTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tintcheck-packaging-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.prefix = os.path.join(self.tmp, "prefix")
        run("cmake", "--install", BUILD, "--prefix", self.prefix)

    def test_consumer_builds_with_find_package(self):
        build = os.path.join(self.tmp, "consumer")
        run("cmake", "-S", CONSUMER, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.prefix}")
        run("cmake", "--build", build)
        self.assertEqual(run(os.path.join(build, "consumer")).stdout, EXPECTED_OUTPUT)

    def test_the_examples_build_against_the_installed_library(self):
        build = os.path.join(self.tmp, "examples")
        run("cmake", "-S", EXAMPLES, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.prefix}")
        run("cmake", "--build", build)
        for example in ("watch_members", "wait_for_reply", "asio_members", "libuv_members"):
            self.assertTrue(os.access(os.path.join(build, example), os.X_OK), example)

    def test_consumer_builds_with_pkg_config(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        flags = run("pkg-config", "--cflags", "--libs", "tintcheck", env=env).stdout.split()
        program = os.path.join(self.tmp, "consumer")
        run("g++", os.path.join(CONSUMER, "main.cpp"), "-o", program, *flags)
        self.assertEqual(run(program).stdout, EXPECTED_OUTPUT)

    def test_only_public_headers_are_installed_and_each_stands_alone(self):
        include = os.path.join(self.prefix, "include", "tintcheck")
        headers = sorted(os.path.relpath(os.path.join(folder, name), include)
                         for folder, _, names in os.walk(include) for name in names)
        self.assertIn("membership/auto_discovery.h", headers)
        # The operating system's side and the helpers of one file stay inside the library.
        self.assertFalse([h for h in headers if h.startswith("platform/os/") or not h.endswith(".h")], headers)
        self.assertNotIn("messaging/unicode_text.h", headers)
        # Each compiles with the installed headers alone: none needs one that was left behind.
        for header in headers:
            with self.subTest(header=header):
                run("g++", "-std=c++20", "-fsyntax-only", "-I", include, "-x", "c++", os.path.join(include, header))

    def test_the_library_installs_without_the_tools(self):
        # The library alone, built and installed as its packager would (no build type of ours).
        build = os.path.join(self.tmp, "library-alone")
        prefix = os.path.join(self.tmp, "library-prefix")
        run("cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=None", "-DTINTCHECK_TOOLS=OFF",
            "-DTINTCHECK_TESTS=OFF", "-DTINTCHECK_EXAMPLES=OFF", "-DTINTCHECK_BENCHMARKS=OFF")
        run("cmake", "--build", build)
        run("cmake", "--install", build, "--prefix", prefix)
        installed = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                           for folder, _, names in os.walk(prefix) for name in names)
        for path in ("lib/libtintcheck.a", "include/tintcheck/membership/auto_discovery.h",
                     "lib/cmake/tintcheck/tintcheckTargets.cmake", "lib/cmake/tintcheck/tintcheckConfig.cmake",
                     "lib/pkgconfig/tintcheck.pc"):
            self.assertIn(path, installed)
        # The programs and their files (units and their helper, man pages, the dissector, the rules) stay
        # with the tools.
        self.assertEqual([path for path in installed if not path.startswith(("include/tintcheck/", "lib/cmake/"))],
                         ["lib/libtintcheck.a", "lib/pkgconfig/tintcheck.pc"])
        # A program outside the tree, built against that prefix alone, by the CMake package...
        consumer = os.path.join(self.tmp, "consumer-of-the-library-alone")
        run("cmake", "-S", CONSUMER, "-B", consumer, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}")
        with open(os.path.join(consumer, "CMakeCache.txt")) as cache:
            self.assertIn(f"tintcheck_DIR:PATH={prefix}/lib/cmake/tintcheck\n", cache.read())
        run("cmake", "--build", consumer)
        self.assertEqual(run(os.path.join(consumer, "consumer")).stdout, EXPECTED_OUTPUT)
        # ...and the examples by pkg-config; the one that needs no network answers a wrong call.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
        flags = run("pkg-config", "--cflags", "--libs", "tintcheck", env=env).stdout.split()
        self.assertEqual([os.path.realpath(flag[2:]) for flag in flags if flag.startswith(("-I", "-L"))],
                         [os.path.join(prefix, "include", "tintcheck"), os.path.join(prefix, "lib")])
        for example in ("watch_members", "wait_for_reply"):
            run("g++", os.path.join(SOURCE, "examples", f"{example}.cpp"), "-o", os.path.join(self.tmp, example), *flags)
        usage = subprocess.run([os.path.join(self.tmp, "wait_for_reply")], capture_output=True, text=True)
        self.assertEqual((usage.returncode, usage.stderr), (2, "usage: wait_for_reply serve | wait_for_reply ask ADDRESS\n"))

    def test_systemd_units_verify_and_are_hardened(self):
        for name, command in (("tintcheck-autodiscover", "sbin/tintCHECK_AutoDiscover"),
                              ("tintcheck-serve", "bin/tintcheck serve --listen 127.0.0.1:9190")):
            with self.subTest(unit=name):
                unit = os.path.join(self.prefix, "lib", "systemd", "system", f"{name}.service")
                # The units name their man pages, which systemd-analyze looks up with man.
                env = dict(os.environ, MANPATH=os.path.join(self.prefix, "share", "man"))
                result = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, env=env)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                text = open(unit).read()
                self.assertIn(f"ExecStart={self.prefix}/{command}\n", text)
                for setting in ("DynamicUser=yes", "NoNewPrivileges=yes", "ProtectSystem=strict",
                                "Restart=on-failure", "CapabilityBoundingSet=\n"):
                    self.assertIn(setting, text)
                # Only the group's sockets, the kernel's news of the network, which the agent and
                # the observer follow (without AF_NETLINK they would never see a change), and the
                # service manager's notification socket (without AF_UNIX the start never ends).
                families = [line for line in text.splitlines() if line.startswith("RestrictAddressFamilies=")]
                self.assertEqual(families, ["RestrictAddressFamilies=AF_UNIX AF_INET AF_NETLINK"])
                for setting in ("Type=notify", "WatchdogSec="):
                    self.assertIn(setting, text)

    def test_the_serve_units_capture_drop_in_grants_what_the_packet_socket_needs(self):
        units = os.path.join(self.prefix, "lib", "systemd", "system")
        unit = os.path.join(units, "tintcheck-serve.service")
        with open(unit) as file:
            text = file.read()
        # The drop-in as the unit's comment gives it, below the line that names `systemctl edit`.
        comment = text[text.index("systemctl edit tintcheck-serve"):text.index("\n[Service]")]
        drop_in = "".join(line[4:] + "\n" for line in comment.splitlines() if line.startswith("#   "))
        self.assertTrue(drop_in.startswith("[Service]\n"), drop_in)
        os.mkdir(unit + ".d")
        with open(os.path.join(unit + ".d", "capture.conf"), "w") as conf:
            conf.write(drop_in)
        env = dict(os.environ, MANPATH=os.path.join(self.prefix, "share", "man"))
        result = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        # What the unit grants with the drop-in in place, as systemd reads the two together.
        security = run("systemd-analyze", "security", "--offline=yes", unit, env=env).stdout
        granted = {line.split()[1]: line.split()[0] for line in security.splitlines() if line[:1] in ("✓", "✗")}
        self.assertEqual(granted["PrivateUsers="], "✗")  # the capability counts in the host's namespace
        self.assertEqual(granted["RestrictAddressFamilies=~AF_PACKET"], "✗")  # packet sockets allowed
        self.assertEqual(granted["RestrictAddressFamilies=~AF_NETLINK"], "✗")  # still follows the network
        self.assertEqual(granted["CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE|BROADCAST|RAW)"], "✗")
        self.assertIn("AF_UNIX AF_INET AF_NETLINK AF_PACKET", drop_in)

    def test_the_man_pages_the_dissector_and_the_alert_rules_are_installed(self):
        for path in ("share/man/man8/tintCHECK_AutoDiscover.8", "share/man/man1/tintcheck.1",
                     "lib/wireshark/plugins/tintcheck.lua", "share/doc/tintcheck/LICENSE",
                     "share/tintcheck/prometheus/tintcheck.rules.yml"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)

    @unittest.skipUnless(os.geteuid() == 0, "needs root")
    @unittest.skipUnless(os.access(SYSTEMD_SYSCTL, os.X_OK), "needs systemd-sysctl")
    def test_the_administrators_receive_buffer_cap_wins_at_boot(self):
        mib = 1 << 20
        table = [  # the cap as the kernel starts, an administrator's file and what it says, the cap after the boot
            (212992, ("10-udp-buffers.conf", f"net.core.rmem_max = {16 * mib}\n"), 16 * mib),  # sorts first
            (212992, ("99-admin-cap.conf", f"net.core.rmem_max = {mib}\n"), mib),  # sorts last, and lower
            (212992, ("50-cap.conf", f"# lower\n-net/core/rmem_max={mib}\n"), mib),  # as systemd-sysctl also reads it
            (212992, ("60-buffers.conf", f"-net.core.*mem_max = {mib}\n"), mib),  # a glob
            (212992, ("50-other.conf", "net.core.somaxconn = 1024\n"), 4 * mib),  # other keys alone
            (212992, None, 4 * mib),
            (8 * mib, None, 8 * mib),  # a higher cap with no file of the administrator's
        ]
        with open("/proc/sys/net/core/rmem_max") as setting:
            machine = setting.read()
        for before, administrators, after in table:
            with self.subTest(before=before, administrators=administrators):
                self.assertEqual(self.booted_with_cap(before, administrators), after)
        with open("/proc/sys/net/core/rmem_max") as setting:
            self.assertEqual(setting.read(), machine)

    def booted_with_cap(self, cap, administrators):
        """The cap after BOOT, from `cap` as the kernel starts, with `administrators`, a file name and
        its text, alone in /etc/sysctl.d, and the agent unit's commands as installed."""
        folder = tempfile.mkdtemp(dir=self.tmp)
        etc = os.path.join(folder, "sysctl.d")
        os.mkdir(etc)
        if administrators:
            with open(os.path.join(etc, administrators[0]), "w") as conf:
                conf.write(administrators[1])
        setting, sysctl_conf = os.path.join(folder, "rmem_max"), os.path.join(folder, "sysctl.conf")
        for path, text in ((setting, f"{cap}\n"), (sysctl_conf, "")):
            with open(path, "w") as file:
                file.write(text)
        with open(os.path.join(self.prefix, "lib", "systemd", "system", "tintcheck-autodiscover.service")) as unit:
            # As systemd runs them: without the prefixes that say how ("-", "+" and the like).
            before_start = [line.partition("=")[2].lstrip("-+!@:") for line in unit.read().splitlines()
                            if line.startswith("ExecStartPre=")]
        script = BOOT + "".join(f"{command}\n" for command in before_start)
        run("unshare", "--mount", "--propagation", "private", "sh", "-ec", script, "sh", setting, etc,
            os.path.join(self.prefix, "lib", "sysctl.d"), sysctl_conf)
        with open(setting) as file:
            return int(file.read())


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(570)
    unittest.main(verbosity=2)
