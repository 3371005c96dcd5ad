"""The Debian packages under a real systemd: a minimal Debian booted by systemd-nspawn in a test-bed
host, with the packages installed as an administrator installs them, its units run by its own
systemd; an independent peer in a second host checks on the wire what the agent does."""
import faulthandler
import http.client
import json
import os
import re
import shutil
import socket
import time
import unittest

from in_host import InHost
from testbed import (GREETING_PACKET, GROUP, JOIN_PACKET, PORT, Container, TestBed, debian_packages_for_tests,
                     debian_root, skip_unless_root, udp_datagram)
from testbed.threads import stopped_thread, threads

AGENT = "tintcheck-autodiscover"
SERVE = "tintcheck-serve"
MEMBER_STATUS = "member of the group tintCHECK4 at 229.235.141.206 on eth0 ({})"
SERVE_PORT = 9190
# Where systemd takes the uids of DynamicUser=yes from.
DYNAMIC_UIDS = range(61184, 65520)
NO_CAPABILITIES = "0000000000000000"
CAP_NET_RAW = 1 << 13
# systemd's ExecMainCode for a process that exited by itself (CLD_EXITED), not killed by a signal.
EXITED = "1"
# A start on a host without a route returns within this, where it used to wait for TimeoutStartSec.
STARTED_WITHIN = 10
PACKAGES = ROOT = None
_temporary = None


def figure(text):
    print(f"  [systemd: {text}]", flush=True)


def setUpModule():
    global PACKAGES, ROOT, _temporary
    if os.geteuid() != 0:
        return  # every case is skipped
    # ctest's fixtures have made both once for the run; by hand they are made now.
    PACKAGES, _temporary = debian_packages_for_tests()
    started = time.monotonic()
    ROOT = debian_root()
    figure(f"the root ready in {time.monotonic() - started:.1f} s")


def tearDownModule():
    if _temporary:
        shutil.rmtree(_temporary, ignore_errors=True)


def seconds(microseconds):
    return int(microseconds) / 1e6


def wait_for(condition, timeout, what):
    """Polls `condition` until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    while not (result := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(0.05)
    return result


class Capture:
    """The IPv4 packets that reach a host, held by its kernel until they are read: what is queued
    when a command returns had arrived before it returned, however late this process runs."""
    ETH_P_IP = 0x0800

    def __init__(self, host):
        self._in_host = InHost(host)
        # A socket stays in the namespace where it was made.
        self._socket = self._in_host(socket.socket, socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(self.ETH_P_IP))
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self._socket.setblocking(False)

    def queued(self):
        """The UDP datagrams on the group's port queued now, emptying the queue."""
        datagrams = []
        while True:
            try:
                frame = self._socket.recv(70000)
            except BlockingIOError:
                return datagrams
            if (datagram := udp_datagram(frame, PORT)) is not None:
                datagrams.append(datagram)

    def close(self):
        self._socket.close()
        self._in_host.close()


class SystemdTest(unittest.TestCase):
    """A bed of two hosts: the container boots in the first with the agent's and the client's
    packages, a peer listens in the second from before the boot."""

    @classmethod
    def setUpClass(cls):
        cls.bed = TestBed(2).start()
        cls.addClassCleanup(cls.bed.close)  # which closes the container first
        cls.host, cls.peer_host = cls.bed.hosts
        cls.peer = cls.bed.peer(cls.peer_host, join=[GROUP])
        cls.container = Container(cls.host, ROOT, [PACKAGES.debs["tintcheck-agent"], PACKAGES.debs["tintcheck"]])
        started = time.monotonic()
        cls.container.start()
        active = seconds(cls.container.show(AGENT, "ActiveEnterTimestampMonotonic")["ActiveEnterTimestampMonotonic"])
        figure(f"{cls.__name__}: packages installed and booted in {time.monotonic() - started:.1f} s: "
               f"'{cls.container.state}' {cls.container.boot_time:.2f} s after the boot began, "
               f"the agent active after {active - cls.container.boot_started:.2f} s")

    def show(self, unit, *properties):
        return self.container.show(unit, *properties)

    def systemctl(self, *args, **kw):
        return self.container.systemctl(*args, **kw)

    def main_pid(self, unit=AGENT):
        pid = self.show(unit, "MainPID")["MainPID"]
        self.assertNotEqual(pid, "0", f"{unit} has no main process")
        return pid

    def process_status(self, pid):
        """/proc/PID/status of a process of the container, as {field: value}."""
        text = self.container.run(["cat", f"/proc/{pid}/status"]).stdout
        return {key: value.strip() for key, value in (line.split(":", 1) for line in text.splitlines())}

    def signal(self, pid, name, check=True):
        # The container has no procps: the shell's kill.
        self.container.run(["sh", "-c", f"kill -{name} {pid}"], check=check)

    def greeting(self, timeout=2.0):
        """The agent's greeting to the peer's announcement."""
        self.peer.drain()
        self.peer.send(JOIN_PACKET, GROUP)
        return self.peer.expect({"src": self.host.address, "sport": PORT, "dst": self.peer_host.address,
                                 "data": GREETING_PACKET}, timeout=timeout)

    def announcement(self, timeout=2.0):
        return self.peer.expect({"src": self.host.address, "sport": PORT, "dst": GROUP, "data": JOIN_PACKET},
                                timeout=timeout)

    def journal_after(self, unit, seen, pattern, timeout=5.0):
        """The first line of the unit's journal past the first `seen` that matches `pattern`."""
        def found():
            return next((line for line in self.container.journal(unit)[seen:] if re.fullmatch(pattern, line)), None)
        return wait_for(found, timeout, f"a line matching {pattern!r} in the journal of {unit}")

    def drop_in(self, unit, name, text):
        """A drop-in for `unit`, in force until the test ends; a unit that runs then is restarted
        without it."""
        path = f"/etc/systemd/system/{unit}.service.d/{name}.conf"
        self.container.write(path, text)
        self.systemctl("daemon-reload")

        def remove():
            if os.path.exists(os.path.join(self.container.root, path.lstrip("/"))):
                self.container.remove(path)
                self.systemctl("daemon-reload")
                self.systemctl("try-restart", unit)
        self.addCleanup(remove)


@skip_unless_root
class AgentUnitTest(SystemdTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.capture = Capture(cls.peer_host)
        cls.addClassCleanup(cls.capture.close)

    def test_the_boot_ends_running_and_the_agent_runs_in_its_sandbox(self):
        self.assertEqual(self.container.state, "running", self.systemctl("--failed", check=False))
        shown = self.show(AGENT, "ActiveState", "SubState", "StatusText", "NRestarts")
        self.assertEqual(shown, {"ActiveState": "active", "SubState": "running", "NRestarts": "0",
                                 "StatusText": MEMBER_STATUS.format(self.host.address)})
        pid = self.main_pid()
        status = self.process_status(pid)
        uids = {int(uid) for uid in status["Uid"].split()}
        self.assertEqual(len(uids), 1, status["Uid"])  # real, effective, saved and file system alike
        self.assertIn(uids.pop(), DYNAMIC_UIDS)
        for capabilities in ("CapEff", "CapPrm", "CapInh", "CapBnd", "CapAmb"):
            self.assertEqual(status[capabilities], NO_CAPABILITIES, capabilities)
        self.assertEqual((status["Seccomp"], status["NoNewPrivs"]), ("2", "1"))  # a filter, and kept
        # / is mounted read-only where the agent runs: even root cannot write there.
        mounts = self.container.run(["cat", f"/proc/{pid}/mountinfo"]).stdout.splitlines()
        root = [line.split() for line in mounts if line.split()[4] == "/"]
        self.assertIn("ro", root[-1][5].split(","))
        probe = self.container.run(["nsenter", "-t", pid, "-m", "touch", "/etc/tintcheck-probe"], check=False)
        self.assertIn("Read-only file system", probe.stderr)
        # systemd understood every directive of the unit: no warning names it.
        warnings = self.container.run(["journalctl", "--boot", "--priority=warning", "--output=cat", "--no-pager"])
        self.assertEqual([line for line in warnings.stdout.splitlines() if "tintcheck" in line], [])
        # What docs/fleets.md says that systemd-analyze rates it.
        rated = self.container.run(["systemd-analyze", "security", AGENT]).stdout.splitlines()[-1]
        exposure = float(re.search(r": ([\d.]+) ", rated)[1])
        figure(f"systemd-analyze security: exposure {exposure}")
        self.assertLessEqual(exposure, 1.1, rated)

    def test_announces_itself_at_boot_and_greets_a_join_from_the_other_host(self):
        # The peer listened from before the boot.
        at_boot = [d for d in self.peer.received
                   if (d.src, d.sport, d.dst, d.data) == (self.host.address, PORT, GROUP, JOIN_PACKET)]
        self.assertTrue(at_boot)
        self.assertEqual(self.greeting().ttl, 255)

    def test_start_returns_once_the_agent_has_announced_itself(self):
        self.systemctl("stop", AGENT)
        self.peer.drain()
        self.capture.queued()
        asked = time.monotonic()
        self.systemctl("start", AGENT)
        returned = time.monotonic()
        # The announcement had reached the peer's host before systemctl returned.
        announcement = {"src": self.host.address, "sport": PORT, "dst": GROUP, "data": JOIN_PACKET.hex()}
        self.assertIn(announcement, [{key: d[key] for key in announcement} for d in self.capture.queued()])
        self.announcement()
        shown = self.show(AGENT, "ActiveState", "ExecMainStartTimestampMonotonic", "ActiveEnterTimestampMonotonic")
        self.assertEqual(shown["ActiveState"], "active")
        ready = seconds(shown["ActiveEnterTimestampMonotonic"]) - seconds(shown["ExecMainStartTimestampMonotonic"])
        figure(f"the agent ready {ready * 1000:.0f} ms after its start; systemctl start took "
               f"{(returned - asked) * 1000:.0f} ms")
        self.greeting()

    def test_start_returns_at_once_without_a_route_and_the_agent_joins_when_one_appears(self):
        self.systemctl("stop", AGENT)
        self.container.run(["ip", "route", "del", "224.0.0.0/4"])
        self.addCleanup(self.host.add_multicast_route)
        self.peer.drain()
        # A host before its network is up: the agent runs, bound and watching the network, so the
        # start (and an install, and the units after it) does not wait for a route.
        asked = time.monotonic()
        self.systemctl("start", AGENT)
        took = time.monotonic() - asked
        figure(f"without a route, systemctl start returned after {took:.2f} s")
        self.assertLess(took, STARTED_WITHIN)
        shown = self.show(AGENT, "ActiveState", "StatusText", "NRestarts")
        self.assertEqual((shown["ActiveState"], shown["NRestarts"]), ("active", "0"))
        self.assertRegex(shown["StatusText"], r"^cannot join the group tintCHECK4 at 229\.235\.141\.206: .*; "
                                              r"binding again in \d+ s$")
        self.peer.expect_none({"src": self.host.address}, duration=0.1)
        # The route appears: news of the network is a reason to join at once.
        self.container.run(["ip", "route", "add", "224.0.0.0/4", "dev", "eth0"])
        routed = time.monotonic()
        self.assertLess(self.announcement(timeout=5).t - routed, 2.0)
        wait_for(lambda: self.show(AGENT, "StatusText")["StatusText"] == MEMBER_STATUS.format(self.host.address), 5,
                 "the status of a member")
        self.greeting()

    def test_a_network_change_inside_the_container_is_told_in_the_journal(self):
        seen = len(self.container.journal(AGENT))
        # ip, run inside the container, changes the host's network: the container shares it.
        self.container.run(["ip", "route", "del", "224.0.0.0/4"])
        self.addCleanup(self.host.add_multicast_route)
        self.journal_after(AGENT, seen, r"tintCHECK_AutoDiscover: no route to the group tintCHECK4 at "
                                        r"229\.235\.141\.206 after a network change; joining again when one appears")
        seen = len(self.container.journal(AGENT))
        self.peer.drain()
        self.container.run(["ip", "route", "add", "224.0.0.0/4", "dev", "eth0"])
        address = re.escape(self.host.address)
        self.journal_after(AGENT, seen, r"tintCHECK_AutoDiscover: (joined|in) the group tintCHECK4 on eth0 "
                                        rf"\({address}\) after a network change; announced")
        self.announcement()
        self.greeting()

    def test_the_watchdog_restarts_a_loop_that_stopped_turning_and_only_then(self):
        table = [  # WatchdogSec of a drop-in, whether a stopped loop is restarted
            (2, True),
            (0, False),
        ]
        for watchdog, restarted in table:
            with self.subTest(WatchdogSec=watchdog):
                self.drop_in(AGENT, "watchdog", f"[Service]\nWatchdogSec={watchdog}\n")
                self.systemctl("reset-failed", AGENT, check=False)
                self.systemctl("restart", AGENT)
                shown = self.show(AGENT, "WatchdogUSec", "NRestarts", "ActiveState")
                self.assertEqual(shown, {"WatchdogUSec": f"{watchdog}s" if watchdog else "0",
                                         "NRestarts": "0", "ActiveState": "active"})
                self.greeting()  # with or without a watchdog, it runs and greets
                pid = self.main_pid()
                # A loop that turns keeps it: left alone for several periods, it is not restarted.
                time.sleep(2.5 * (watchdog or 1))
                self.assertEqual(self.show(AGENT, "MainPID", "NRestarts"), {"MainPID": pid, "NRestarts": "0"})
                # It last told the watchdog that it turns before it stops, so the watchdog fires at
                # most WatchdogSec after the stop.
                stopped = time.monotonic()
                self.signal(pid, "STOP")
                if restarted:
                    def back():
                        shown = self.show(AGENT, "MainPID", "ActiveState", "NRestarts", "ActiveEnterTimestampMonotonic")
                        again = shown["MainPID"] not in ("0", pid) and shown["ActiveState"] == "active"
                        return shown if again else None
                    shown = wait_for(back, watchdog + 15, "the agent restarted")
                    self.assertEqual(shown["NRestarts"], "1")
                    killed = self.container.run(["journalctl", "--unit", AGENT, "--boot", "--no-pager",
                                                 "--output=short-monotonic", "--grep", "Watchdog timeout"]).stdout
                    fired = float(re.findall(r"^\[\s*([\d.]+)\]", killed, re.M)[-1]) - stopped
                    # The last sign of life came at most a period before the stop; systemd's timers
                    # may fire up to 0.25 s late, and the machine is loaded.
                    self.assertLess(fired, watchdog + 1.0)
                    ready = seconds(shown["ActiveEnterTimestampMonotonic"]) - stopped
                    figure(f"WatchdogSec={watchdog}: the stopped agent killed {fired:.2f} s after it stopped, "
                           f"ready again {ready:.2f} s after it stopped (RestartSec=5)")
                    self.greeting()
                else:
                    self.addCleanup(self.signal, pid, "CONT", check=False)
                    time.sleep(3)
                    shown = self.show(AGENT, "MainPID", "ActiveState", "NRestarts")
                    self.assertEqual(shown, {"MainPID": pid, "ActiveState": "active", "NRestarts": "0"})
                    self.signal(pid, "CONT")
                    self.greeting()

    def test_zz_after_a_reboot_the_enabled_agent_runs_again_and_greets(self):
        self.peer.drain()
        asked = time.monotonic()
        state = self.container.reboot()
        self.assertEqual(state, "running", self.systemctl("--failed", check=False))
        figure(f"rebooted to '{state}' in {time.monotonic() - asked:.2f} s (the boot {self.container.boot_time:.2f} s)")
        boots = self.container.run(["journalctl", "--list-boots", "--no-pager"]).stdout.strip().splitlines()
        self.assertEqual(len(boots), 3, boots)  # a heading and two boots
        self.assertEqual(self.show(AGENT, "ActiveState", "NRestarts"), {"ActiveState": "active", "NRestarts": "0"})
        self.announcement()
        self.greeting()


def http_get(path):
    """(status, body) of a request to serve on the host's loopback; call in the host."""
    connection = http.client.HTTPConnection("127.0.0.1", SERVE_PORT, timeout=5)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.read().decode()
    finally:
        connection.close()


@skip_unless_root
class ServeUnitTest(SystemdTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.in_host = InHost(cls.host)
        cls.addClassCleanup(cls.in_host.close)

    def members(self):
        status, body = self.in_host(http_get, "/members.json")
        self.assertEqual(status, 200)
        return json.loads(body)

    def listed(self, address, timeout=5.0):
        """Waits until serve lists `address` as present; returns its document."""
        deadline = time.monotonic() + timeout
        while True:
            document = self.members()
            if any(m["address"] == address and m["state"] == "present" for m in document["members"]):
                return document
            if time.monotonic() > deadline:
                raise AssertionError(f"{address} not present in /members.json within {timeout} s: {document}")
            time.sleep(0.1)

    def test_on_a_host_without_the_agent_serve_answers_and_lists_the_peer(self):
        self.systemctl("disable", "--now", AGENT)
        self.addCleanup(self.systemctl, "enable", "--now", AGENT)
        self.systemctl("enable", "--now", SERVE)
        self.addCleanup(self.systemctl, "disable", "--now", SERVE)
        shown = self.show(SERVE, "ActiveState", "StatusText")
        self.assertEqual(shown, {"ActiveState": "active", "StatusText": "on the group tintCHECK4 at 229.235.141.206; "
                                                                       f"serving HTTP on 127.0.0.1:{SERVE_PORT}"})
        self.assertEqual(self.in_host(http_get, "/healthz")[0], 200)
        self.peer.send(JOIN_PACKET, GROUP)
        document = self.listed(self.peer_host.address)
        self.assertFalse(document["capture"])

    def test_the_watchdog_restarts_serve_when_its_http_thread_stops(self):
        # The group's loop turns on, the server's is stuck: serve as a whole is restarted.
        watchdog = 2
        self.systemctl("disable", "--now", AGENT)
        self.addCleanup(self.systemctl, "enable", "--now", AGENT)
        self.drop_in(SERVE, "watchdog", f"[Service]\nWatchdogSec={watchdog}\n")
        self.systemctl("reset-failed", SERVE, check=False)
        self.systemctl("start", SERVE)
        self.addCleanup(self.systemctl, "stop", SERVE)
        self.assertEqual(self.show(SERVE, "WatchdogUSec", "NRestarts", "ActiveState"),
                         {"WatchdogUSec": f"{watchdog}s", "NRestarts": "0", "ActiveState": "active"})
        self.assertEqual(self.in_host(http_get, "/healthz")[0], 200)
        pid = self.main_pid(SERVE)
        (server,) = threads(self.container.host_pid(int(pid)))  # the HTTP server's thread
        with stopped_thread(server) as held:
            stopped = time.monotonic()
            held.wait_killed(watchdog * 2 + 10)
        killed = time.monotonic() - stopped

        def back():
            shown = self.show(SERVE, "MainPID", "ActiveState", "NRestarts")
            return shown if shown["MainPID"] not in ("0", pid) and shown["ActiveState"] == "active" else None
        shown = wait_for(back, 15, "serve restarted")
        self.assertEqual(shown["NRestarts"], "1")
        self.assertIn("Watchdog timeout", "\n".join(self.container.journal(SERVE, "--grep", "Watchdog timeout")))
        self.assertEqual(self.in_host(http_get, "/healthz")[0], 200)
        figure(f"WatchdogSec={watchdog}: serve killed {killed:.2f} s after its HTTP thread stopped, and restarted")

    def capture_drop_in(self):
        """The drop-in that the serve unit's comment gives, below the line that names `systemctl edit`."""
        with open(os.path.join(self.container.root, f"lib/systemd/system/{SERVE}.service")) as unit:
            text = unit.read()
        comment = text[text.index(f"systemctl edit {SERVE}"):text.index("\n[Service]")]
        return "".join(line[4:] + "\n" for line in comment.splitlines() if line.startswith("#   "))

    def test_beside_the_agent_the_capture_drop_in_makes_serve_read_the_traffic(self):
        self.assertEqual(self.show(AGENT, "ActiveState")["ActiveState"], "active")
        # Without it, the agent holds the port and serve may not capture: its start fails.
        self.systemctl("start", SERVE, check=False)
        self.assertEqual(self.show(SERVE, "Result")["Result"], "exit-code")
        self.drop_in(SERVE, "capture", self.capture_drop_in())
        self.addCleanup(self.systemctl, "stop", SERVE)
        self.systemctl("restart", SERVE)
        shown = self.show(SERVE, "ActiveState", "StatusText")
        self.assertEqual(shown, {"ActiveState": "active",
                                 "StatusText": "reading the traffic of the group tintCHECK4 at 229.235.141.206; "
                                               f"serving HTTP on 127.0.0.1:{SERVE_PORT}"})
        # The packet socket's capability and nothing more.
        status = self.process_status(self.main_pid(SERVE))
        self.assertEqual(int(status["CapEff"], 16), CAP_NET_RAW)
        self.assertEqual(self.in_host(http_get, "/healthz")[0], 200)
        self.peer.send(JOIN_PACKET, GROUP)
        document = self.listed(self.peer_host.address)
        self.assertTrue(document["capture"])
        # And the agent beside it, whose answers it reads in the capture.
        self.listed(self.host.address)

    def test_zz_a_stop_ends_each_unit_with_status_0(self):
        self.drop_in(SERVE, "capture", self.capture_drop_in())
        # Enabled, as the agent is: systemd forgets how a unit that nothing refers to ended.
        self.systemctl("enable", "--now", SERVE)
        self.addCleanup(self.systemctl, "disable", SERVE)
        for unit in (SERVE, AGENT):
            with self.subTest(unit=unit):
                self.assertEqual(self.show(unit, "ActiveState")["ActiveState"], "active")
                self.peer.drain()
                self.systemctl("stop", unit)
                self.assertEqual(self.show(unit, "ExecMainCode", "ExecMainStatus", "Result"),
                                 {"ExecMainCode": EXITED, "ExecMainStatus": "0", "Result": "success"})
        # The agent's stop sent nothing: no leave, no last announcement.
        self.peer.expect_none({"src": self.host.address}, duration=0.5)
        self.systemctl("start", AGENT)


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(570)
    unittest.main(verbosity=2)
