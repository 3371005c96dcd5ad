"""The Windows build under Wine: the console program and the service, in a test-bed host,
checked on the wire by the same Python peer as on Linux; what the platform learns of the host's
network; the Winsock error table; the uncaught-exception report. Each Wine session is isolated
in its host's network namespace (winenv.sh), so the wineserver's sockets live there too."""
import faulthandler
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from testbed import GROUP, JOIN_PACKET, LEAVE_PACKET, TestBed, packet, skip_unless_root
from wine_session import (AGENT, BUILD, CLIENT, EVENT_FAILURE, EVENT_NOTICE, EVENT_SOURCE_KEY, SERVICE, WineSession,
                          expect_greeting, windows_path)

# The Windows programs of the tests alone.
PROBE = os.path.join(BUILD, "tests", "windows", "network_probe.exe")
# The Linux agent, for the client's tests: it stands for the fleet that the client looks at.
LINUX_AGENT = os.environ.get("TINTCHECK_AGENT", "build/release/src/tintCHECK_AutoDiscover")
SC = r"C:\windows\system32\sc.exe"
# Under Wine a console program's offer to the service manager fails only after about 10 s.
CONSOLE_START = 25
# What the agent says, on its standard error or in the event log, when it cannot follow the network.
WATCH_FAILURE = "cannot watch the network"
# The route lookup's result for "no route", in the numbering the platform reports in.
ENETUNREACH = 51


@skip_unless_root
class WindowsTest(unittest.TestCase):
    def setUp(self):
        self.bed = TestBed(3).start()
        self.addCleanup(self.bed.close)
        self.windows_host, self.peer_host, self.third_host = self.bed.hosts
        self.wine = WineSession(self.windows_host)
        self.addCleanup(self.wine.end)

    def peer(self):
        return self.bed.peer(self.peer_host, join=[GROUP])

    def probe(self, destination):
        """The network probe's exit code and its key=value lines, as a dict."""
        code, out, _ = self.wine.run("wine", PROBE, destination)
        return code, dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def kernel_index(self, ifname):
        return int(self.windows_host.ip("-o", "link", "show", ifname).split(":", 1)[0])

    def assert_no_watch_failure_logged(self):
        self.assertEqual([entry for entry in self.wine.event_log() if WATCH_FAILURE in entry[1]], [])

    def expect_greeting(self, peer):
        expect_greeting(peer, self.windows_host.address)

    def test_console_program_announces_itself_and_greets(self):
        peer = self.peer()
        # A file, not a pipe: Wine's processes outlive the command that started them until the
        # session ends, and would hold a pipe open.
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        agent = subprocess.Popen(self.wine.command("wine", AGENT), stdout=subprocess.DEVNULL, stderr=errors)
        self.addCleanup(agent.wait)
        self.addCleanup(agent.kill)
        announcement = peer.expect({"src": self.windows_host.address}, timeout=CONSOLE_START)
        self.assertEqual(announcement.data, JOIN_PACKET)
        self.assertEqual((announcement.dst, announcement.sport, announcement.ttl), (GROUP, 9090, 255))
        self.expect_greeting(peer)
        # The watch opens before the first join, so a failure to open it is written by now.
        errors.seek(0)
        self.assertNotIn(WATCH_FAILURE, errors.read().decode(errors="replace"))

    def test_service_lifecycle(self):
        peer = self.peer()
        code, _, _ = self.wine.run("wine", SC, "create", SERVICE, "binPath=", windows_path(AGENT))
        self.assertEqual(code, 0)
        self.assertEqual(self.wine.run("wine", SC, "start", SERVICE)[0], 0)
        self.assertIn("state=4", self.wine.control("wait", SERVICE, "4", "10000")[1])
        self.assertIn("state=4 type=0x10 controls=0x7 win32exit=0", self.wine.control("query", SERVICE)[1])

        announcement = peer.expect({"src": self.windows_host.address}, timeout=10)
        self.assertEqual(announcement.data, JOIN_PACKET)
        self.assert_no_watch_failure_logged()
        self.expect_greeting(peer)

        self.assertIn("state=7", self.wine.control("pause", SERVICE)[1])
        self.expect_greeting(peer)  # pausing changes only the reported state
        self.assertIn("state=4", self.wine.control("continue", SERVICE)[1])
        code, out = self.wine.control("interrogate", SERVICE)
        self.assertEqual(code, 0)
        self.assertIn("state=4", out)
        self.expect_greeting(peer)

        peer.drain()
        self.wine.control("stop", SERVICE)
        stopped = self.wine.control("wait", SERVICE, "1", "10000")[1]
        self.assertIn("state=1", stopped)
        self.assertIn("win32exit=0", stopped)
        self.assertIn("pid=0", stopped)  # the process has ended
        peer.expect_none(LEAVE_PACKET, duration=1.0)  # no leave announcement
        peer.send(JOIN_PACKET, GROUP)
        peer.expect_none({"src": self.windows_host.address}, duration=0.5)
        self.assertEqual(self.wine.run("wine", SC, "delete", SERVICE)[0], 0)

    def test_service_tells_the_event_log_when_its_port_is_held_and_when_it_holds_again(self):
        holder = self.bed.peer(self.windows_host)  # holds port 9090 where the service starts
        peer = self.peer()
        self.assertEqual(self.wine.run("wine", SC, "create", SERVICE, "binPath=", windows_path(AGENT))[0], 0)
        self.addCleanup(self.wine.run, "wine", SC, "delete", SERVICE)
        self.assertEqual(self.wine.run("wine", SC, "start", SERVICE)[0], 0)
        failure = self.wine.wait_for_event(lambda entry: "cannot bind" in entry[1])[0]
        self.assertEqual(failure, ("err", "tintCHECK_AutoDiscover: cannot bind UDP port 9090: the port is held by "
                                          "another program (socket error 105); binding again in 1 s"))
        self.assert_no_watch_failure_logged()
        holder.stop()
        self.assertEqual(peer.expect({"src": self.windows_host.address}, timeout=15).data, JOIN_PACKET)
        recovery = self.wine.wait_for_event(lambda entry: entry[1].endswith(" again"))[0]
        self.assertEqual(recovery, ("trace", "tintCHECK_AutoDiscover: bound UDP port 9090 and joined the group "
                                             "tintCHECK4 at 229.235.141.206 again"))
        self.wine.control("stop", SERVICE)
        self.assertIn("win32exit=0 svcexit=0", self.wine.control("wait", SERVICE, "1", "10000")[1])
        # Each entry bears its message's ID, and with the program registered as the source's
        # message file (README-windows.txt) Event Viewer shows the entry's text as its description.
        self.assertEqual([self.wine.event_id(failure), self.wine.event_id(recovery)], [EVENT_FAILURE, EVENT_NOTICE])
        self.assertIsNone(self.wine.event_description(EVENT_FAILURE, failure[1]), "no source registered yet")
        self.register_event_source(AGENT)
        for entry in (failure, recovery):
            self.assertEqual(self.wine.event_description(self.wine.event_id(entry), entry[1]), entry[1])

    def register_event_source(self, program):
        """The event source as README-windows.txt registers it by hand."""
        for value in (["/v", "EventMessageFile", "/t", "REG_EXPAND_SZ", "/d", windows_path(program)],
                      ["/v", "TypesSupported", "/t", "REG_DWORD", "/d", "7"]):
            self.assertEqual(self.wine.run("wine", "reg", "add", EVENT_SOURCE_KEY, *value, "/f")[0], 0)

    def test_the_network_watch_opens_and_the_group_routes_through_the_hosts_interface(self):
        # Wine accepts the change notifications but never calls them back, so no change can be
        # seen followed here: what shows is that the watch opens and the lookup finds the route.
        code, probe = self.probe(GROUP)
        self.assertEqual((probe.get("watch"), probe.get("watch_error")), ("open", "0"), probe)
        self.assertEqual(probe.get("route"), "0", probe)
        # The bed routes 224.0.0.0/4 through eth0; Wine numbers and names the host's interfaces
        # as its kernel does.
        self.assertEqual((int(probe["index"]), probe["name"]), (self.kernel_index("eth0"), "eth0"))
        # Wine's GetBestRoute2 gives no source: this is the interface's first address.
        self.assertEqual(probe["source"], self.windows_host.address)
        self.assertEqual(probe["running"], "1")
        self.assertEqual(code, 0)

    def test_the_route_lookup_reads_the_routes_as_they_stand(self):
        # After news of a change the agent looks the group's route up again: the answer must be
        # the routes of now. A second interface of the host's own: a veth pair, both ends inside
        # its namespace.
        host = self.windows_host
        host.ip("link", "add", "wan0", "type", "veth", "peer", "name", "wan0peer")
        host.ip("addr", "add", "192.0.2.1/24", "dev", "wan0")
        host.ip("link", "set", "wan0peer", "up")
        host.ip("link", "set", "wan0", "up")
        host.ip("route", "replace", "224.0.0.0/4", "dev", "wan0")
        code, probe = self.probe(GROUP)
        self.assertEqual(code, 0, probe)
        self.assertEqual((probe["route"], int(probe["index"]), probe["name"], probe["source"]),
                         ("0", self.kernel_index("wan0"), "wan0", "192.0.2.1"))
        # A cable pulled: the route stays, but nothing sent through it arrives.
        host.ip("link", "set", "wan0peer", "down")
        self.assertEqual(self.probe(GROUP)[1]["running"], "0")
        host.ip("route", "del", "224.0.0.0/4")
        code, probe = self.probe(GROUP)
        self.assertEqual(code, 1, probe)
        self.assertEqual((probe["watch"], probe["route"], probe["index"]), ("open", str(ENETUNREACH), "0"))

    def test_a_service_that_crashes_reports_a_failure(self):
        thrower = os.path.join(BUILD, "tests", "windows", "throwing_app.exe")
        self.assertEqual(self.wine.run("wine", SC, "create", "thrower", "binPath=", windows_path(thrower))[0], 0)
        self.addCleanup(self.wine.run, "wine", SC, "delete", "thrower")
        self.assertEqual(self.wine.control("start", "thrower", "runtime")[0], 0)
        stopped = self.wine.control("wait", "thrower", "1", "20000")[1]
        # ERROR_SERVICE_SPECIFIC_ERROR with the code 1: the service manager's recovery actions apply.
        self.assertIn("state=1 type=0x10 controls=0x7 win32exit=1066 svcexit=1", stopped)
        report = self.wine.wait_for_event(lambda entry: entry[1].startswith("Exception Message"))[0]
        self.assertEqual(report, ("err", "Exception Message: Something broke\nException Error Number: -42\n"
                                         "An exception of class RuntimeException was not handled.  "
                                         "The application must shut down."))
        self.assertEqual(self.wine.event_id(report), EVENT_FAILURE)
        # The agent's message table gives a report of several lines whole.
        self.register_event_source(AGENT)
        self.assertEqual(self.wine.event_description(EVENT_FAILURE, report[1]), report[1])

    def test_client_lists_members_and_sends(self):
        windows_host, peer_host, agent_host = self.bed.hosts
        wine = self.wine
        peer = self.peer()
        agent = agent_host.popen([LINUX_AGENT], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peer.expect({"src": agent_host.address, "data": JOIN_PACKET}, timeout=5)
        code, out, err = wine.run("wine", CLIENT, "members", "--expect", "1", "--wait", "20000", timeout=60)
        self.assertEqual((code, err), (0, b""))
        self.assertRegex(out, rf"^{re.escape(agent_host.address)}  \(\d+ answers?, \d+ greetings?\)\n$")
        code, out, err = wine.run("wine", CLIENT, "send", "--to", peer_host.address, "5", "from Windows")
        self.assertEqual((code, out, err), (0, "", b""))
        datagram = peer.expect({"src": windows_host.address, "data": packet(5, b"from Windows")}, timeout=5)
        self.assertEqual(datagram.dst, peer_host.address)
        code, out, err = wine.run("wine", CLIENT, "send", "--to", "198.18.0", "5", "x")
        self.assertEqual(code, 2)
        self.assertIn(b"'198.18.0' is neither an IPv4 address", err)
        agent.kill()

    def test_the_archive_unpacks_and_its_agent_runs(self):
        archives = glob.glob(os.path.join(BUILD, "package", "tintcheck-*-win64.zip"))
        self.assertEqual(len(archives), 1, "scripts/test makes the archive with cpack")
        with zipfile.ZipFile(archives[0]) as archive:
            self.assertEqual(sorted(archive.namelist()), ["LICENSE", "README-windows.txt",
                                                          "tintCHECK_AutoDiscover.exe", "tintcheck.exe"])
            # Outside /tmp, which the Wine session does not share.
            folder = tempfile.mkdtemp(prefix="unpacked-", dir=os.path.dirname(archives[0]))
            self.addCleanup(shutil.rmtree, folder)
            archive.extractall(folder)
        peer = self.peer()
        agent = subprocess.Popen(self.wine.command("wine", os.path.join(folder, "tintCHECK_AutoDiscover.exe")),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(agent.wait)
        self.addCleanup(agent.kill)
        self.assertEqual(peer.expect({"src": self.windows_host.address}, timeout=CONSOLE_START).data, JOIN_PACKET)
        self.expect_greeting(peer)

    def test_winsock_errors_translate_to_socket_codes(self):
        code, out, _ = self.wine.run("wine", os.path.join(BUILD, "tests", "windows", "winsock_errors_test.exe"))
        self.assertRegex(out, r"\d+ passed, 0 failed")
        self.assertEqual(code, 0, out)

    def test_uncaught_exception_report(self):
        code, out, err = self.wine.run("wine", os.path.join(BUILD, "tests", "windows", "throwing_app.exe"), "runtime",
                                       timeout=CONSOLE_START + 30)
        self.assertEqual(code, 1)  # a crash, told apart from a stop
        self.assertEqual(err.decode(), "Exception Message: Something broke\nException Error Number: -42\n"
                                      "An exception of class RuntimeException was not handled.  "
                                      "The application must shut down.")
        self.assertEqual(out, "DontDaemonize\nUnhandledException RuntimeException\nStop(False)\n")


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(570)
    unittest.main(verbosity=2)
