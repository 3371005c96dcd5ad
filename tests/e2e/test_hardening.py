"""The agent under hostile or unlucky conditions, end to end in the test bed: reflection,
recovery when the network comes late or the port is taken, stray and forged datagrams, and
senders that leave packets incomplete."""
import faulthandler
import os
import subprocess
import time
import unittest

import struct

from testbed import (AGENT, DEFAULT_RECEIVE_BUFFER, GREETING_PACKET, GROUP, HELD_PACKETS, JOIN_PACKET, LIST_PACKET,
                     PYTHON, SPOOF_FLOOD, TestBed, agent_stderr, skip_unless_root, start_agent, status_kib,
                     wait_for_stderr_lines)

RECOVERED = ("tintCHECK_AutoDiscover: bound UDP port 9090 and joined the group tintCHECK4 at "
             "229.235.141.206 again")
BURST = 16
LARGEST_DATAGRAM_PACKETS = 8188  # 8-byte packets in 65,504 bytes
TOOL = os.environ.get("TINTCHECK_TOOL", "build/release/tools/tintcheck/tintcheck")
# Sources that a forged join can name and a host cannot send to: one with no route at all, and
# one behind a blackhole route, where the system refuses the send with EINVAL.
UNSENDABLE = (("no route", "198.19.255.1", None), ("blackhole route", "203.0.113.7", "203.0.113.0/24"))
HEALTH = "import urllib.request; print(urllib.request.urlopen('http://127.0.0.1:9190/healthz', timeout=5).status)"


@skip_unless_root
class HardeningTest(unittest.TestCase):
    def bed(self, **kw):
        bed = TestBed(2, **kw).start()
        self.addCleanup(bed.close)
        return bed

    def started_agent(self, bed, executable=None):
        agent_host, member_host = bed.hosts
        peer = bed.peer(member_host, join=[GROUP])
        process, _ = start_agent(agent_host, executable=executable)
        peer.expect({"src": agent_host.address, "data": JOIN_PACKET}, timeout=5)
        return process, peer

    @staticmethod
    def greeted_after_announcing(peer, agent_host, seconds, every):
        """Announces the member every `every` seconds until the agent greets it; whether it did
        within `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            peer.drain()
            peer.send(JOIN_PACKET, GROUP)
            if any(d.src == agent_host.address and d.data == GREETING_PACKET for d in peer.collect(every)):
                return True
        return False

    def replies(self, peer, source, seconds=2.0):
        return [d for d in peer.collect(seconds) if d.src == source]

    def test_one_datagram_of_requests_yields_at_most_a_burst(self):
        for request, reply in ((JOIN_PACKET, GREETING_PACKET), (LIST_PACKET, JOIN_PACKET)):
            with self.subTest(request=request.hex()):
                bed = self.bed()
                _, peer = self.started_agent(bed)
                peer.drain()
                peer.send(request * LARGEST_DATAGRAM_PACKETS, bed.hosts[0].address)
                replies = self.replies(peer, bed.hosts[0].address)
                self.assertGreaterEqual(len(replies), 1)
                self.assertLessEqual(len(replies), BURST)
                self.assertTrue(all(d.data == reply for d in replies))

    def test_member_registering_again_is_greeted_each_time(self):
        bed = self.bed()
        _, peer = self.started_agent(bed)
        for _ in range(5):
            peer.drain()
            peer.send(JOIN_PACKET, GROUP)
            self.assertEqual(peer.expect({"src": bed.hosts[0].address}, timeout=2).data, GREETING_PACKET)
            time.sleep(0.3)

    def test_joins_once_the_multicast_route_appears(self):
        bed = self.bed(multicast_route=[1])
        agent_host, member_host = bed.hosts
        peer = bed.peer(member_host, join=[GROUP])
        process, _ = start_agent(agent_host)
        peer.expect_none({"src": agent_host.address}, duration=2.5)
        told = agent_stderr(process)
        self.assertEqual(told[0], "tintCHECK_AutoDiscover: cannot join the group tintCHECK4 at 229.235.141.206: "
                                  "no network interface for multicast (is there a multicast route?) "
                                  "(socket error 19); binding again in 1 s")
        self.assertEqual(told[1:], ["tintCHECK_AutoDiscover: cannot join the group tintCHECK4 at 229.235.141.206: "
                                    "no network interface for multicast (is there a multicast route?) "
                                    "(socket error 19); binding again in 2 s"])
        bed.add_multicast_route(agent_host)
        announcement = peer.expect({"src": agent_host.address}, timeout=15)
        self.assertEqual(announcement.data, JOIN_PACKET)
        self.assertEqual(announcement.dst, GROUP)
        peer.drain()
        peer.send(JOIN_PACKET, GROUP)
        self.assertEqual(peer.expect({"src": agent_host.address}, timeout=2).data, GREETING_PACKET)
        self.assertIsNone(process.poll())
        self.assertEqual(agent_stderr(process)[-1], RECOVERED)

    def test_joins_once_the_port_is_released(self):
        bed = self.bed()
        agent_host, member_host = bed.hosts
        holder = bed.peer(agent_host)  # holds port 9090 where the agent starts
        peer = bed.peer(member_host, join=[GROUP])
        process, _ = start_agent(agent_host)
        peer.expect_none({"src": agent_host.address}, duration=2.0)
        self.assertIn("cannot bind UDP port 9090: the port is held by another program (socket error 105); "
                      "binding again in 1 s", agent_stderr(process)[0])
        holder.stop()
        self.assertEqual(peer.expect({"src": agent_host.address}, timeout=15).data, JOIN_PACKET)
        peer.drain()
        peer.send(JOIN_PACKET, GROUP)
        self.assertEqual(peer.expect({"src": agent_host.address}, timeout=2).data, GREETING_PACKET)
        self.assertEqual(wait_for_stderr_lines(process, 1)[-1], RECOVERED)

    def test_a_stray_datagram_holds_a_member_back_two_seconds_at_most(self):
        bed = self.bed()
        agent_host, member_host = bed.hosts
        _, peer = self.started_agent(bed)
        peer.drain()
        # From the member's address: a header that promises 65,507 bytes, in 16 bytes.
        peer.send(struct.pack(">ii", 65507, 7) + b"12345678", agent_host.address)
        greeted_at = None
        sent = time.monotonic()
        while greeted_at is None and time.monotonic() < sent + 5:
            peer.send(JOIN_PACKET, GROUP)
            if any(d.src == agent_host.address and d.data == GREETING_PACKET for d in peer.collect(0.2)):
                greeted_at = time.monotonic() - sent
        self.assertIsNotNone(greeted_at, "the member was never greeted again")
        self.assertGreater(greeted_at, 1.0)  # the stray did hold the member back
        self.assertLess(greeted_at, 3.0)

    def test_a_greeting_that_cannot_be_sent_fails_that_send_only(self):
        for case, source, blackhole in UNSENDABLE:
            with self.subTest(case):
                bed = self.bed()
                agent_host, member_host = bed.hosts
                if blackhole:
                    agent_host.ip("route", "add", "blackhole", blackhole)
                process, peer = self.started_agent(bed)
                time.sleep(0.3)
                before = len(peer.received)
                # Joins forged from an address that the agent's host cannot send to, once a
                # second, while the member announces itself every 200 ms.
                forger = member_host.popen([PYTHON, SPOOF_FLOOD, agent_host.address, "--count", "10", "--rate", "1",
                                            "--payload", "join", "--sources", f"{source}-{source}"])
                joins = 50
                for _ in range(joins):
                    peer.send(JOIN_PACKET, GROUP)
                    time.sleep(0.2)
                self.assertEqual(forger.wait(timeout=10), 0)
                # The agent answers a list request once it has dealt with every join before it.
                peer.send(LIST_PACKET, agent_host.address)
                peer.expect(lambda d: d.src == agent_host.address and d.data == JOIN_PACKET and d.dst != GROUP,
                            timeout=5)
                from_agent = [d for d in peer.received[before:] if d.src == agent_host.address]
                greetings = [d for d in from_agent if d.data == GREETING_PACKET]
                announced = [d for d in from_agent if d.data == JOIN_PACKET and d.dst == GROUP]
                self.assertGreaterEqual(len(greetings), joins - 2, f"announced again {len(announced)} times")
                self.assertEqual(announced, [])  # never announced again
                self.assertEqual(agent_stderr(process), [])  # the endpoint never failed

    @unittest.skipUnless(os.path.exists(TOOL), "the client is not built")
    def test_serve_goes_on_when_its_welcome_cannot_be_sent(self):
        for case, source, blackhole in UNSENDABLE:
            with self.subTest(case):
                bed = self.bed()
                member_host, observer_host = bed.hosts
                if blackhole:
                    observer_host.ip("route", "add", "blackhole", blackhole)
                peer = bed.peer(member_host, join=[GROUP])
                serve = observer_host.popen([TOOL, "serve", "--listen", "127.0.0.1:9190"], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE, text=True)
                self.addCleanup(serve.wait)
                self.addCleanup(serve.kill)
                peer.expect({"src": observer_host.address, "data": JOIN_PACKET}, timeout=5)
                # A join forged from an address the observer cannot send to: its welcome fails.
                member_host.run([PYTHON, SPOOF_FLOOD, observer_host.address, "--count", "1", "--payload", "join",
                                 "--sources", f"{source}-{source}"])
                # It still welcomes a member heard for the first time (heard after the forged join,
                # so welcomed after that welcome failed), and still serves its view.
                peer.drain()
                peer.send(JOIN_PACKET, GROUP)
                welcome = peer.expect({"src": observer_host.address}, timeout=5)
                self.assertIsNone(serve.poll(), serve.stderr.read() if serve.poll() is not None else "")
                self.assertEqual(welcome.data, JOIN_PACKET)
                health = observer_host.run([PYTHON, "-c", HEALTH])
                self.assertEqual(health.stdout, "200\n")
                serve.terminate()
                self.assertEqual(serve.wait(5), 0)

    def test_senders_that_leave_large_incomplete_packets_cannot_take_its_memory(self):
        bed = self.bed()
        agent_host, member_host = bed.hosts
        process, peer = self.started_agent(bed)
        senders = 200
        member_host.ip_batch([f"addr add 198.18.2.{i}/16 dev eth0" for i in range(1, senders + 1)])
        # Each sender leaves 60,000 bytes of a packet of 65,507: 12 MB if they were all kept.
        member_host.run([PYTHON, HELD_PACKETS, agent_host.address, "--sources", f"198.18.2.1-198.18.2.{senders}",
                         "--size", "60000", "--rate", "8"], timeout=120)
        # Greeted for a join sent after the last of them: the agent has taken them all by then.
        self.assertTrue(self.greeted_after_announcing(peer, agent_host, seconds=10, every=0.5))
        self.assertIsNone(process.poll())
        # AddressSanitizer holds freed memory back for a while, so only a plain build can show it.
        if os.environ.get("TINTCHECK_SANITIZED") != "1":
            peak = status_kib(process.pid, "VmHWM")
            self.assertLess(peak, 3 * 1024, f"peak resident memory {peak} KiB")

    def test_flood_of_forged_senders_leaves_members_greeted(self):
        bed = self.bed()
        agent_host, member_host = bed.hosts
        # The flood overflows the receive buffer, and the agent takes what the system kept at ten
        # datagrams a second. The buffer it asks for keeps some 4,900 of them, eight minutes of
        # work; the system's default keeps some 250, which shows the same recovery in seconds.
        process, peer = self.started_agent(bed, executable=[PYTHON, DEFAULT_RECEIVE_BUFFER, AGENT])
        member_host.run([PYTHON, SPOOF_FLOOD, agent_host.address, "--count", "20000"], timeout=120)
        # The member announces itself until it is greeted.
        self.assertTrue(self.greeted_after_announcing(peer, agent_host, seconds=60, every=1.0))
        self.assertIsNone(process.poll())

if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(270)
    unittest.main(verbosity=2)
