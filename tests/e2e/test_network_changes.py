"""The agent while its host's network changes under it: a link down and up again, eth0 deleted
and made anew, a new address, the group's route moved to another segment, a flapping link, and
changes that do not concern it. Checked on the wire by independent members and in what the agent
writes on standard error."""
import faulthandler
import os
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass
from typing import Callable, Optional

from testbed import (GREETING_PACKET, GROUP, JOIN_PACKET, PeerTimeout, TestBed, agent_stderr, skip_unless_root,
                     start_agent, wait_for_stderr_lines)

AGENT_ADDRESS = "198.18.0.10"           # host 0's eth0, on the first segment
AGENT_SECOND_ADDRESS = "198.19.0.10"    # host 0's eth1, on the second
NEW_ADDRESS = "198.18.200.10"

NO_ROUTE = ("tintCHECK_AutoDiscover: no route to the group tintCHECK4 at 229.235.141.206 after a "
            "network change; joining again when one appears")


def joined(ifname, address):
    return (f"tintCHECK_AutoDiscover: joined the group tintCHECK4 on {ifname} ({address}) after a "
            "network change; announced")


def in_group(ifname, address):
    return (f"tintCHECK_AutoDiscover: in the group tintCHECK4 on {ifname} ({address}) after a "
            "network change; announced")


# The agent opens its watch on the network as it starts; this much past its first announcement
# it surely has.
WATCHING = 0.3
# A member announces itself every 0.5 s until greeted, as a member coming up would.
ANNOUNCE_EVERY = 0.5
# The agent acts after 0.2 s of quiet, at most 1 s after a change; the member's next
# announcement then comes within 0.5 s, and the greeting at the agent's next pass.
GREETED_WITHIN = 2.0
# After a burst the agent may act once more, a second after its last action.
GREETED_AFTER_BURST = GREETED_WITHIN + 1.0
# Long enough for a second announcement to show, had the agent a reason to send one.
WATCHED_FOR = 3.0
# A refused join is tried again 1 s after, then 2 s after that: the second try is surely after
# the test allowed it; a greeting follows the member's next announcement.
RETRIED_WITHIN = 4.0
# Past the agent's 0.2 s of quiet: it follows a re-creation about once a second.
RECREATE_EVERY = 0.35


@dataclass
class Change:
    name: str
    make: Callable          # the change, done to the agent's host; the clock starts with it
    address: str            # the agent's address afterwards
    line: str               # what the agent writes about it, last
    member: int = 0         # which member is beside the agent afterwards: 0 first segment, 1 second
    before: Optional[Callable] = None   # done before the clock starts
    route_went_away: bool = False       # whether the agent surely saw the route gone first


def down_for_two_seconds(host):
    host.set_link(False)
    time.sleep(2.0)


def down_and_route_to_eth1(host):
    host.set_link(False)
    host.add_multicast_route("eth1")


CHANGES = (
    Change("eth0 down 2 s, then up with its multicast route",
           before=down_for_two_seconds, make=lambda host: host.set_link(True, multicast_route=True),
           address=AGENT_ADDRESS, line=in_group("eth0", AGENT_ADDRESS), route_went_away=True),
    Change("eth0 deleted and made anew", make=lambda host: host.recreate("eth0"),
           address=AGENT_ADDRESS, line=joined("eth0", AGENT_ADDRESS)),
    # The kernel makes it anew under its old index and keeps the socket's stale record there: a
    # membership that only followed the route stays deaf.
    Change("eth0 deleted and made anew under its index", make=lambda host: host.recreate("eth0", same_index=True),
           address=AGENT_ADDRESS, line=in_group("eth0", AGENT_ADDRESS)),
    Change("eth0 moved to another namespace and back", make=lambda host: host.move_away_and_back("eth0"),
           address=AGENT_ADDRESS, line=in_group("eth0", AGENT_ADDRESS)),
    Change("eth0's address changed", make=lambda host: host.change_address(NEW_ADDRESS),
           address=NEW_ADDRESS, line=in_group("eth0", NEW_ADDRESS)),
    Change("eth0 down, the multicast route moved to eth1", make=down_and_route_to_eth1,
           address=AGENT_SECOND_ADDRESS, line=joined("eth1", AGENT_SECOND_ADDRESS), member=1),
)


def netlink_socket(pid):
    """The descriptor of the process's rtnetlink socket, the one subscribed to news, or None."""
    with open(f"/proc/{pid}/net/netlink") as sockets:
        rows = [line.split() for line in sockets.readlines()[1:]]  # sk Eth Pid Groups ... Inode
    inodes = {fields[9] for fields in rows if fields[1] == "0" and int(fields[3], 16) != 0}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        target = os.readlink(f"/proc/{pid}/fd/{fd}")
        if target.startswith("socket:[") and target[8:-1] in inodes:
            return int(fd)
    return None


def report(text):
    print(f"  [{text}]", file=sys.stderr, flush=True)


@skip_unless_root
class NetworkChangeTest(unittest.TestCase):
    def bed(self, eth1=True):
        """The agent's host 0 on the first segment (and, with eth1, on the second, which group
        traffic does not use), a member's host 1 beside it, a member's host 2 on the second."""
        bed = TestBed(2).start()
        self.addCleanup(bed.close)
        second = bed.add_segment()
        bed.add_host(second)
        if eth1:
            bed.hosts[0].attach(second)
        return bed

    def started_agent(self, bed):
        """The agent in host 0, once it has announced itself; the members of hosts 1 and 2."""
        members = [bed.peer(host, join=[GROUP]) for host in bed.hosts[1:]]
        process, _ = start_agent(bed.hosts[0])
        members[0].expect({"src": AGENT_ADDRESS, "data": JOIN_PACKET}, timeout=5)
        time.sleep(WATCHING)
        for member in members:
            member.drain()
        return process, members

    @staticmethod
    def greeting(member, agent_address, deadline):
        """Announces the member every 0.5 s until the agent greets it from `agent_address`; the
        greeting, or None when the deadline passed."""
        while time.monotonic() < deadline:
            member.send(JOIN_PACKET, GROUP)
            wait = min(ANNOUNCE_EVERY, deadline - time.monotonic())
            try:
                return member.expect({"src": agent_address, "data": GREETING_PACKET}, timeout=max(wait, 0))
            except PeerTimeout:
                pass
        return None

    @staticmethod
    def announcements(member):
        """What reached the member's segment for the group since its last drain, but its own."""
        return [d for d in member.drain() if d.dst == GROUP and d.src != member.host.address]

    def assertGreeted(self, greeting, member, within):
        if greeting is None:
            self.fail(f"no greeting within {within} s; the member got {member.pending()}")

    def test_greets_and_announces_once_after_each_change(self):
        for change in CHANGES:
            with self.subTest(change.name):
                bed = self.bed()
                host = bed.hosts[0]
                process, members = self.started_agent(bed)
                member = members[change.member]
                if change.before:
                    change.before(host)
                started = time.monotonic()
                change.make(host)
                greeting = self.greeting(member, change.address, started + GREETED_WITHIN)
                time.sleep(max(0.0, started + WATCHED_FOR - time.monotonic()))
                announced = self.announcements(member)
                lines = agent_stderr(process)
                report(f"{change.name}: greeted again after "
                       + (f"{greeting.t - started:.2f} s" if greeting else "-")
                       + ", announced after "
                       + (", ".join(f"{d.t - started:.2f} s from {d.src}" for d in announced) or "-"))
                bed.close()

                self.assertGreeted(greeting, member, GREETED_WITHIN)
                self.assertEqual([(d.src, d.data) for d in announced], [(change.address, JOIN_PACKET)])
                self.assertTrue(lines, "nothing on standard error")
                self.assertEqual(lines[-1], change.line)
                if change.route_went_away:
                    self.assertEqual(lines, [NO_ROUTE, change.line])
                else:  # a slow moment may show the route gone between two commands
                    self.assertEqual(set(lines[:-1]) - {NO_ROUTE}, set())

    def test_thirty_recreations_in_a_row_leave_one_membership(self):
        bed = self.bed(eth1=False)
        host = bed.hosts[0]
        process, (member, _) = self.started_agent(bed)
        # Three memberships at most in the agent's host (20 by default): a membership left behind
        # on each interface that was would be refused by the third move.
        host.run(["sysctl", "-q", "-w", "net.ipv4.igmp_max_memberships=3"])
        started = time.monotonic()
        for recreation in range(30):  # apart enough that the agent follows many of them
            time.sleep(max(0.0, started + RECREATE_EVERY * recreation - time.monotonic()))
            host.recreate("eth0")
        ended = time.monotonic()
        greeting = self.greeting(member, AGENT_ADDRESS, ended + GREETED_AFTER_BURST)
        lines = agent_stderr(process)
        moves = lines.count(joined("eth0", AGENT_ADDRESS))
        report(f"30 re-creations in {ended - started:.2f} s: followed {moves} times, greeted "
               + (f"{greeting.t - ended:.2f} s after the last" if greeting else "not at all"))
        self.assertGreeted(greeting, member, GREETED_AFTER_BURST)
        self.assertGreater(moves, 3)
        joined_by = [(ifname, users) for ifname, group, users in host.multicast_memberships() if group == GROUP]
        self.assertEqual(joined_by, [("eth0", 1)])
        self.assertEqual(lines[-1], joined("eth0", AGENT_ADDRESS))
        self.assertEqual(set(lines) - {NO_ROUTE, joined("eth0", AGENT_ADDRESS)}, set())

    def test_a_flapping_link_is_announced_at_most_once_a_second(self):
        bed = self.bed(eth1=False)
        host = bed.hosts[0]
        process, (member, _) = self.started_agent(bed)
        started = time.monotonic()
        for step in range(40):  # down and up 20 times, a change every 0.25 s
            time.sleep(max(0.0, started + 0.25 * step - time.monotonic()))
            host.set_link(step % 2 == 1, multicast_route=True)
        ended = time.monotonic()
        time.sleep(WATCHED_FOR)
        announced = self.announcements(member)
        greeting = self.greeting(member, AGENT_ADDRESS, time.monotonic() + GREETED_WITHIN)
        lines = agent_stderr(process)
        report(f"20 flaps in {ended - started:.2f} s: {len(announced)} announcements, "
               f"{len(lines)} lines on standard error")
        self.assertGreeted(greeting, member, GREETED_WITHIN)
        self.assertGreaterEqual(len(announced), 1)  # the route came back at the end
        gaps = [round(later.t - earlier.t, 3) for earlier, later in zip(announced, announced[1:])]
        self.assertTrue(all(gap >= 0.9 for gap in gaps), f"announcements {gaps} s apart")  # once a second at most
        self.assertEqual({(d.src, d.data) for d in announced}, {(AGENT_ADDRESS, JOIN_PACKET)})
        self.assertTrue(lines, "nothing on standard error")
        self.assertEqual(lines[-1], in_group("eth0", AGENT_ADDRESS))
        self.assertEqual(set(lines) - {NO_ROUTE, in_group("eth0", AGENT_ADDRESS)}, set())

    def test_a_refused_join_is_tried_again_without_news(self):
        bed = self.bed()
        host = bed.hosts[0]
        process, members = self.started_agent(bed)
        # The host refuses every further membership, so the move to eth1 is refused.
        host.run(["sysctl", "-q", "-w", "net.ipv4.igmp_max_memberships=0"])
        down_and_route_to_eth1(host)
        refused = wait_for_stderr_lines(process, 1)[-1]
        self.assertTrue(refused.startswith(f"tintCHECK_AutoDiscover: cannot join the group tintCHECK4 on eth1 "
                                           f"({AGENT_SECOND_ADDRESS}) after a network change: "), refused)
        # Then it would take it, and no news of the network comes: the agent tries again by itself.
        host.run(["sysctl", "-q", "-w", "net.ipv4.igmp_max_memberships=20"])
        allowed = time.monotonic()
        greeting = self.greeting(members[1], AGENT_SECOND_ADDRESS, allowed + RETRIED_WITHIN)
        report("a refused join taken " + (f"{greeting.t - allowed:.2f} s after it would be" if greeting else "never"))
        self.assertGreeted(greeting, members[1], RETRIED_WITHIN)
        self.assertEqual(agent_stderr(process)[-1], joined("eth1", AGENT_SECOND_ADDRESS))

    def test_a_watch_that_fails_is_opened_again(self):
        bed = self.bed()
        host = bed.hosts[0]
        process, members = self.started_agent(bed)
        # The agent's netlink socket closed under it, as only a fault can: a debugger closes it.
        watch = netlink_socket(process.pid)
        subprocess.run(["gdb", "-p", str(process.pid), "-batch", "-nx", "-ex", f"call (int) close({watch})"],
                       check=True, capture_output=True, timeout=60)
        # Blind meanwhile, it made its membership again where it was, and announces.
        self.assertEqual(wait_for_stderr_lines(process, 1), [in_group("eth0", AGENT_ADDRESS)])
        self.assertNotEqual(netlink_socket(process.pid), None)
        # It sees the next change again.
        started = time.monotonic()
        down_and_route_to_eth1(host)
        greeting = self.greeting(members[1], AGENT_SECOND_ADDRESS, started + GREETED_WITHIN)
        self.assertGreeted(greeting, members[1], GREETED_WITHIN)
        self.assertEqual(agent_stderr(process)[-1], joined("eth1", AGENT_SECOND_ADDRESS))

    def test_an_address_on_an_interface_without_the_group_route_changes_nothing(self):
        bed = self.bed(eth1=False)
        host = bed.hosts[0]
        process, members = self.started_agent(bed)
        host.attach(bed.segments[1])  # eth1 comes up with 198.19.0.10/16 and a route of its own
        host.ip("addr", "add", "198.19.5.1/24", "dev", "eth1")
        for member, duration in zip(members, (WATCHED_FOR, 0)):
            member.expect_none(lambda d: d.dst == GROUP and d.src != member.host.address, duration=duration)
        self.assertEqual(agent_stderr(process), [])
        greeting = self.greeting(members[0], AGENT_ADDRESS, time.monotonic() + GREETED_WITHIN)
        self.assertGreeted(greeting, members[0], GREETED_WITHIN)

    def test_news_that_moves_no_membership_does_nothing(self):
        """Each of these names eth0, which holds the membership, and moves nothing: no line, no
        announcement, so no member greets the agent again."""
        bed = self.bed(eth1=False)
        host = bed.hosts[0]
        process, (member, _) = self.started_agent(bed)
        changes = (("route", "add", "10.99.0.0/16", "dev", "eth0"),
                   ("link", "set", "eth0", "promisc", "on"),  # what every packet capture does
                   ("link", "set", "eth0", "promisc", "off"),
                   ("link", "set", "eth0", "alias", "uplink"),
                   ("link", "set", "eth0", "allmulticast", "on"),
                   ("link", "set", "eth0", "mtu", "1400"))
        for change in changes:
            host.ip(*change)
            time.sleep(0.3)  # past the agent's quiet of 0.2 s: each would be followed on its own
        member.expect_none(lambda d: d.dst == GROUP and d.src != member.host.address, duration=WATCHED_FOR)
        self.assertEqual(agent_stderr(process), [])
        greeting = self.greeting(member, AGENT_ADDRESS, time.monotonic() + GREETED_WITHIN)
        self.assertGreeted(greeting, member, GREETED_WITHIN)


if __name__ == "__main__":
    # A hang shows where it is stuck before the test runner's time limit ends it.
    faulthandler.dump_traceback_later(270)
    unittest.main(verbosity=2)
