"""The agent end to end: real agent processes in test-bed hosts, checked on the wire by an
independent peer written with Python's socket module."""
import faulthandler
import os
import re
import signal
import tempfile
import time
import unittest

from testbed import (AGENT, DEFAULT_RECEIVE_BUFFER, GREETING_PACKET, GROUP, JOIN_PACKET, LEAVE_PACKET, LIST_PACKET,
                     INTERRUPTED_POLL, PORT, PYTHON, SETPRIV, WITHOUT_NETLINK, NotifyListener, Sniffer, TestBed, agent_stderr, packet,
                     skip_unless_root, start_agent, wait_for_stderr_lines)

# What the agent asks for, so that a fleet of 1,000 starting together fits: Linux keeps, and ss
# shows, twice the size asked for.
FLEET_RECEIVE_BUFFER = 2 << 20
# What one small datagram takes of it, in the size asked for; two wait per member in such a start.
SMALL_DATAGRAM_COST = 425


def receive_buffer(host):
    """The receive buffer of the socket on the group's port in `host`, as the kernel keeps it."""
    shown = host.run(["ss", "-uamnH", f"sport = :{PORT}"]).stdout
    return int(re.search(r"\brb(\d+)", shown).group(1))


def small_buffer_notice(kept):
    granted = kept // 2
    return (f"tintCHECK_AutoDiscover: the receive buffer is {granted} bytes, where {FLEET_RECEIVE_BUFFER} were asked "
            f"for: it holds a start of some {granted // (2 * SMALL_DATAGRAM_COST)} members at once on this segment, "
            f"and a larger one may lose announcements and greetings; raise net.core.rmem_max to {FLEET_RECEIVE_BUFFER}")


# The agent handles what arrived at its next pass of the event loop, 100 ms apart; the rest is
# scheduling slack on a loaded two-core machine.
GREETING_DEADLINE = 0.6


@skip_unless_root
class AgentTest(unittest.TestCase):
    def setUp(self):
        self.bed = TestBed(3).start()
        self.addCleanup(self.bed.close)
        self.agent_host, self.peer_host, self.third_host = self.bed.hosts

    def start_agent(self, host=None, *args):
        process, started = start_agent(host or self.agent_host, *args)
        return process, started

    def peer(self, host=None, **kw):
        return self.bed.peer(host or self.peer_host, join=[GROUP], **kw)

    def test_announces_itself_on_start(self):
        peer = self.peer()
        self.start_agent()
        announcement = peer.expect({"src": self.agent_host.address}, timeout=5)
        self.assertEqual(announcement.data, JOIN_PACKET)
        self.assertEqual((announcement.sport, announcement.dst, announcement.ttl), (PORT, GROUP, 255))
        peer.expect_none({"src": self.agent_host.address}, duration=0.5)

    def test_greets_each_announcement_once_and_writes_nothing(self):
        peer = self.peer()
        process, _ = self.start_agent()
        peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
        for _ in range(2):
            peer.drain()
            peer.send(JOIN_PACKET, GROUP)
            sent = time.monotonic()
            greeting = peer.expect({"src": self.agent_host.address}, timeout=2)
            self.assertEqual(greeting.data, GREETING_PACKET)
            self.assertEqual((greeting.sport, greeting.dst), (PORT, self.peer_host.address))
            self.assertLess(greeting.t - sent, GREETING_DEADLINE)
            peer.expect_none({"src": self.agent_host.address}, duration=0.4)
        self.assertEqual(agent_stderr(process), [])  # a normal run stays silent

    def test_answers_a_list_request_and_ignores_leaves_and_messages(self):
        peer = self.peer()
        self.start_agent()
        peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
        peer.send(LIST_PACKET, GROUP)
        answer = peer.expect({"src": self.agent_host.address}, timeout=2)
        self.assertEqual(answer.data, JOIN_PACKET)
        self.assertEqual(answer.dst, self.peer_host.address)  # straight back, not to the group
        peer.expect_none({"src": self.agent_host.address}, duration=0.4)
        peer.send(LEAVE_PACKET, GROUP)
        peer.send(packet(5, b"hello"), self.agent_host.address)
        peer.send(GREETING_PACKET, self.agent_host.address)
        peer.expect_none({"src": self.agent_host.address}, duration=0.6)

    def test_several_packets_in_one_datagram_and_one_packet_in_two(self):
        peer = self.peer()
        self.start_agent()
        peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
        peer.send(JOIN_PACKET + LIST_PACKET, self.agent_host.address)
        first = peer.expect({"src": self.agent_host.address}, timeout=2)
        second = peer.expect({"src": self.agent_host.address}, timeout=2)
        self.assertEqual([first.data, second.data], [GREETING_PACKET, JOIN_PACKET])
        peer.send(JOIN_PACKET[:5], self.agent_host.address)
        peer.expect_none({"src": self.agent_host.address}, duration=0.3)
        peer.send(JOIN_PACKET[5:], self.agent_host.address)
        self.assertEqual(peer.expect({"src": self.agent_host.address}, timeout=2).data, GREETING_PACKET)
        peer.expect_none({"src": self.agent_host.address}, duration=0.4)

    def test_each_agent_greets_itself_and_those_started_after_it(self):
        bed = TestBed(3).start()
        self.addCleanup(bed.close)
        sniffers = [Sniffer(host) for host in bed.hosts]
        for host in bed.hosts:
            start_agent(host)
            sniffers[2].wait_for(src=host.address, data=JOIN_PACKET)  # multicast reaches every host
            time.sleep(0.5)  # every agent has handled the announcement
        time.sleep(0.5)
        for i, sender in enumerate(bed.hosts):
            greeted = sorted(r["dst"] for r in sniffers[i].sent(src=sender.address, data=GREETING_PACKET))
            expected = sorted(host.address for host in bed.hosts[i:])
            self.assertEqual(greeted, expected, f"greetings sent by {sender.address}")

    def test_keeps_running_when_the_port_is_taken_and_says_so_once(self):
        holder = self.bed.peer(self.agent_host)  # holds port 9090 in the agent's host
        peer = self.peer()
        sniffer = Sniffer(self.agent_host)
        process, _ = self.start_agent()
        peer.send(JOIN_PACKET, GROUP)
        time.sleep(0.8)  # before the first attempt to bind again
        self.assertIsNone(process.poll())
        holder.drain()
        self.assertEqual([r for r in sniffer.sent(src=self.agent_host.address)], [])
        self.assertEqual(agent_stderr(process), [
            "tintCHECK_AutoDiscover: cannot bind UDP port 9090: the port is held by another program "
            "(socket error 105); binding again in 1 s"])

    def test_says_once_when_the_network_cannot_be_watched_and_still_greets(self):
        peer = self.peer()
        # As a sandbox that refuses netlink sockets would.
        process, _ = start_agent(self.agent_host, executable=[PYTHON, WITHOUT_NETLINK, AGENT])
        self.assertEqual(peer.expect({"src": self.agent_host.address}, timeout=5).data, JOIN_PACKET)
        peer.send(JOIN_PACKET, GROUP)
        self.assertEqual(peer.expect({"src": self.agent_host.address}, timeout=2).data, GREETING_PACKET)
        self.assertEqual(agent_stderr(process), [
            "tintCHECK_AutoDiscover: cannot watch the network for changes: system error EAFNOSUPPORT "
            "(socket error 47); trying again, and until then a change of interface, address or route may leave the "
            "agent deaf"])

    def test_a_signal_in_the_route_look_up_is_no_missing_route(self):
        peer = self.peer()
        manager = NotifyListener(self.agent_host)
        # Every wait for the kernel's answer to a route look-up is cut short, as a signal does:
        # the agent still learns where the group routes, and joins there.
        process, _ = start_agent(self.agent_host, executable=[PYTHON, INTERRUPTED_POLL, AGENT],
                                 env=dict(os.environ, NOTIFY_SOCKET=manager.name))
        self.addCleanup(process.kill)
        self.assertEqual(peer.expect({"src": self.agent_host.address}, timeout=5).data, JOIN_PACKET)
        self.assertEqual(manager.next()[0], f"READY=1\nSTATUS=member of the group tintCHECK4 at {GROUP} on eth0 "
                                            f"({self.agent_host.address})")
        # A change of the network makes it look the route up again: it stays where it is.
        self.agent_host.ip("route", "add", "10.99.0.0/16", "dev", "eth0")
        peer.send(JOIN_PACKET, GROUP)
        self.assertEqual(peer.expect({"src": self.agent_host.address}, timeout=2).data, GREETING_PACKET)
        peer.expect_none({"src": self.agent_host.address}, duration=1.5)
        self.assertEqual(agent_stderr(process), [])

    def test_asks_for_room_for_a_fleet_starting_together(self):
        cap = int(self.agent_host.sysctl("net.core.rmem_max"))
        default = int(self.agent_host.sysctl("net.core.rmem_default"))
        peer = self.peer()
        table = [  # how the agent runs, the buffer its socket keeps then
            ("as root: past the system's cap", [AGENT], 2 * FLEET_RECEIVE_BUFFER),
            # This host's cap may already allow the whole buffer: here it holds a plain request at
            # the default, and only the request that goes past it is granted.
            ("as root, where the cap holds a plain request at the default",
             [PYTHON, DEFAULT_RECEIVE_BUFFER, "--force-goes-past", AGENT], 2 * FLEET_RECEIVE_BUFFER),
            ("without privilege, as its unit runs it",
             [SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", AGENT], 2 * min(FLEET_RECEIVE_BUFFER, cap)),
            ("where its requests change nothing", [PYTHON, DEFAULT_RECEIVE_BUFFER, AGENT], default),
        ]
        for how, command, kept in table:
            with self.subTest(how):
                process, _ = start_agent(self.agent_host, executable=command)
                try:
                    self.assertEqual(peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET},
                                                 timeout=5).dst, GROUP)
                    self.assertEqual(receive_buffer(self.agent_host), kept)
                    # Less than a fleet needs is said once, at start, with the setting to raise.
                    told = [small_buffer_notice(kept)] if kept < 2 * FLEET_RECEIVE_BUFFER else []
                    self.assertEqual(agent_stderr(process), told)
                finally:  # the next case binds the port
                    process.kill()
                    process.wait()

    def test_says_once_that_its_receive_buffer_is_small_however_often_it_binds(self):
        bed = TestBed(2, multicast_route=[1]).start()
        self.addCleanup(bed.close)
        agent_host, member_host = bed.hosts
        peer = bed.peer(member_host, join=[GROUP])
        # Without a multicast route each attempt binds, fails to join, and binds again later.
        process, _ = start_agent(agent_host, executable=[PYTHON, DEFAULT_RECEIVE_BUFFER, AGENT])
        wait_for_stderr_lines(process, 2)
        bed.add_multicast_route(agent_host)
        self.assertEqual(peer.expect({"src": agent_host.address}, timeout=15).data, JOIN_PACKET)
        told = wait_for_stderr_lines(process, 4)
        kept = int(agent_host.sysctl("net.core.rmem_default"))
        self.assertEqual([line for line in told if "receive buffer" in line], [small_buffer_notice(kept)])
        self.assertIn("joined the group tintCHECK4 at 229.235.141.206 again", told[-1])

    def test_a_stop_ends_it_with_status_0_and_sends_nothing(self):
        peer = self.peer()
        # SIGTERM is the service manager's stop; a console interrupt keeps the system's own handling.
        for stop, status in ((signal.SIGTERM, 0), (signal.SIGINT, -signal.SIGINT)):
            with self.subTest(signal=stop.name):
                process, _ = self.start_agent()
                peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
                peer.drain()
                process.send_signal(stop)
                self.assertEqual(process.wait(2), status)
                peer.expect_none({"src": self.agent_host.address}, duration=0.5)  # no leave
                self.assertEqual(agent_stderr(process), [])

    def test_tells_a_service_manager_that_it_is_ready_and_that_its_loop_turns(self):
        peer = self.peer()
        status = f"STATUS=member of the group tintCHECK4 at {GROUP} on eth0 ({self.agent_host.address})"
        sockets = [("an abstract name", None), ("a path", os.path.join(tempfile.mkdtemp(), "notify"))]
        for how, name in sockets:
            with self.subTest(socket=how):
                manager = NotifyListener(self.agent_host, name)
                # No route to the group yet: it runs, bound and watching the network, so it is
                # ready at once, and its status says what it waits for.
                self.bed.del_multicast_route(self.agent_host)
                process, _ = start_agent(self.agent_host, env=dict(os.environ, NOTIFY_SOCKET=manager.name,
                                                                       WATCHDOG_USEC="200000"))
                self.addCleanup(process.kill)
                states = iter(lambda: manager.next()[0], None)
                ready = next(state for state in states if state != "WATCHDOG=1")
                self.assertTrue(ready.startswith("READY=1\nSTATUS=cannot join the group"), ready)
                waiting = [state for state in manager.collect(1.5) if state != "WATCHDOG=1"]
                self.assertTrue(all(state.startswith("STATUS=cannot join the group") for state in waiting), waiting)
                self.bed.add_multicast_route(self.agent_host)
                peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
                member = next(state for state in states
                              if state != "WATCHDOG=1" and not state.startswith("STATUS=cannot join the group"))
                self.assertEqual(member, status)
                # Twice in each period of the watchdog, from the loop itself: a stopped process is silent.
                self.assertGreaterEqual(manager.collect(1.0).count("WATCHDOG=1"), 5)
                process.send_signal(signal.SIGSTOP)
                manager.collect(0.2)  # what was on its way
                self.assertEqual(manager.collect(0.6), [])
                process.send_signal(signal.SIGCONT)
                self.assertIn("WATCHDOG=1", manager.collect(0.6))
                process.terminate()
                self.assertEqual(process.wait(2), 0)
                told = agent_stderr(process)
                self.assertEqual(told[-1], "tintCHECK_AutoDiscover: bound UDP port 9090 and joined the group tintCHECK4 "
                                           f"at {GROUP} again")
                self.assertTrue(all("cannot join" in line for line in told[:-1]), told)

    def test_an_announcement_that_does_not_go_out_is_said_and_sent_again(self):
        peer = self.peer()
        manager = NotifyListener(self.agent_host)
        # A local firewall rule drops what the host sends to the group: the send fails, the
        # socket stays bound.
        self.agent_host.drop_sent(GROUP)
        process, _ = start_agent(self.agent_host, env=dict(os.environ, NOTIFY_SOCKET=manager.name))
        self.addCleanup(process.kill)
        failed = ("tintCHECK_AutoDiscover: cannot announce the agent to the group tintCHECK4 at 229.235.141.206: ")
        told = wait_for_stderr_lines(process, 1)
        self.assertTrue(told[0].startswith(failed) and told[0].endswith("; announcing again in 1 s"), told)
        ready = manager.next()[0]
        self.assertEqual(ready, "READY=1\nSTATUS=" + told[0][len("tintCHECK_AutoDiscover: "):])
        self.agent_host.allow_sent()
        # Sent again with the backoff (1 s, then 2 s): the peer hears it, the agent says so.
        peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
        lines = agent_stderr(process)
        self.assertEqual(lines[-1], "tintCHECK_AutoDiscover: announced the agent to the group tintCHECK4 at "
                                    f"{GROUP}")
        self.assertTrue(all(line.startswith(failed) for line in lines[:-1]), lines)
        member = [state for state in manager.collect(0.5)][-1]
        self.assertEqual(member, f"STATUS=member of the group tintCHECK4 at {GROUP} on eth0 ({self.agent_host.address})")

    def test_a_watchdog_however_long_is_told_at_start_and_not_again_at_once(self):
        peer = self.peer()
        manager = NotifyListener(self.agent_host)
        # Periods past what a signed 64-bit count of microseconds holds, and one whose half,
        # added to the clock, would overflow it.
        for period in ("4611686018427387904", "9223372036854775808", "18446744073709551615",
                       "99999999999999999999"):
            with self.subTest(WATCHDOG_USEC=period):
                process, _ = start_agent(self.agent_host, env=dict(os.environ, NOTIFY_SOCKET=manager.name,
                                                                       WATCHDOG_USEC=period))
                self.addCleanup(process.kill)
                peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
                self.assertEqual(manager.collect(1.0).count("WATCHDOG=1"), 1)
                process.terminate()
                process.wait(2)

    def test_without_a_watchdog_or_a_service_manager_nothing_is_sent_there(self):
        peer = self.peer()
        manager = NotifyListener(self.agent_host)
        table = [  # the environment beside NOTIFY_SOCKET, what the service manager hears
            ({}, ["READY=1"]),
            ({"WATCHDOG_USEC": "200000", "WATCHDOG_PID": "1"}, ["READY=1"]),  # another process's watchdog
        ]
        for extra, heard in table:
            with self.subTest(environment=extra):
                process, _ = start_agent(self.agent_host, env=dict(os.environ, NOTIFY_SOCKET=manager.name, **extra))
                self.addCleanup(process.kill)
                peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
                self.assertEqual([state.split("\n")[0] for state in manager.collect(1.0)], heard)
                process.terminate()
                process.wait(2)
        # A socket that is not there: the agent says so once and goes on as a member.
        process, _ = start_agent(self.agent_host, env=dict(os.environ, NOTIFY_SOCKET="/nonexistent/notify"))
        peer.expect({"src": self.agent_host.address, "data": JOIN_PACKET}, timeout=5)
        peer.send(JOIN_PACKET, GROUP)
        self.assertEqual(peer.expect({"src": self.agent_host.address}, timeout=2).data, GREETING_PACKET)
        self.assertEqual(agent_stderr(process), [
            "tintCHECK_AutoDiscover: cannot tell the service manager that the agent is ready: system error ENOENT "
            "(socket error 2); it may count the start as failed"])

    def test_arguments_change_nothing(self):
        peer = self.peer()
        self.start_agent(None, "--help", "-v", "stop", "")
        self.assertEqual(peer.expect({"src": self.agent_host.address}, timeout=5).data, JOIN_PACKET)
        peer.send(JOIN_PACKET, GROUP)
        self.assertEqual(peer.expect({"src": self.agent_host.address}, timeout=2).data, GREETING_PACKET)


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(270)
    unittest.main(verbosity=2)
