"""Multi-host test bed built from Linux network namespaces.

    with TestBed(3) as bed:
        a, b, c = bed.hosts
        agent = a.popen(["./agent"])
        p = PeerProcess(b, join=[GROUP])        # or bed.peer(b, join=[GROUP])
        d = p.expect({"command": CMD_JOIN, "src": a.address}, timeout=5)

Layout: one namespace holds bridge br0 (multicast snooping off, so
delivery never depends on an IGMP querier); each host is a namespace with
lo and eth0 (198.18.0.(10+i)/16, on into 198.18.1.x past 245 hosts), the
far end of a veth pair whose other end is a port of br0.  Nothing is created in the caller's namespace, so no
test datagram can leave the machine.  More segments (br1 on 198.19.0.0/16, ...), hosts on them
and further interfaces come with add_segment(), add_host() and Host.attach(); Host also makes
the changes a network manager makes (set_link, recreate, change_address, add_multicast_route).

Cleanup always runs (context exit, atexit, SIGTERM/SIGINT/SIGHUP): the
process groups started here are killed, anything else still inside the
bed's namespaces is killed by pid, and the namespaces are deleted (which
removes the veths and the bridge).  Needs root and iproute2.

A host can also boot a minimal Debian with its own systemd (Container), on a copy (RootCopy) of
the root that debian_root() makes once and keeps, with the project's Debian packages
(build_debian_packages, debian_packages_for_tests) installed.
"""

from .agents import AGENT, Sniffer, agent_stderr, start_agent, status_kib, wait_for_stderr_lines
from .bed import Host, Node, TestBed
from .container import Container, RootCopy, sweep_stale_containers
from .debian import (DEBIAN_PACKAGES, DEBIAN_ROOT_RECIPE, DebianPackages, build_debian_packages,
                     debian_packages_for_tests, debian_root, debian_root_cache)
from .namespaces import list_netns, sweep, sweep_stale
from .peers import PEER_SCRIPT, Datagram, PeerError, PeerProcess, PeerTimeout
from .notify import NotifyListener
from .processes import Lines
from .programs import (DEFAULT_RECEIVE_BUFFER, HELD_PACKETS, INTERRUPTED_POLL, NOTIFY_LISTENER, ODD_FRAMES, SNIFFER,
                       SPOOF_FLOOD, WITHOUT_NETLINK)
from .programs.sniffer import udp_datagram
from .segments import Interface, Segment
from .system import PYTHON, ROOT_REASON, SETPRIV, TestBedError, skip_unless_root
from .wire import (CMD_GREETING, CMD_JOIN, CMD_LEAVE, CMD_LIST, GREETING_PACKET, GROUP, JOIN_PACKET,
                   LEAVE_PACKET, LIST_PACKET, PORT, packet, parse_packet)

__all__ = [
    # the bed
    "TestBed", "Node", "Host", "Segment", "Interface", "TestBedError", "sweep", "sweep_stale",
    "list_netns", "skip_unless_root", "ROOT_REASON", "PYTHON", "SETPRIV",
    # the wire
    "packet", "parse_packet", "GROUP", "PORT", "CMD_LIST", "CMD_JOIN", "CMD_LEAVE", "CMD_GREETING",
    "JOIN_PACKET", "LIST_PACKET", "LEAVE_PACKET", "GREETING_PACKET",
    # peers, agents and the programs that run in hosts
    "PeerProcess", "Datagram", "PeerError", "PeerTimeout", "AGENT", "start_agent", "agent_stderr",
    "wait_for_stderr_lines", "status_kib", "Sniffer", "udp_datagram", "PEER_SCRIPT", "SNIFFER",
    "SPOOF_FLOOD", "HELD_PACKETS", "ODD_FRAMES", "WITHOUT_NETLINK", "INTERRUPTED_POLL", "DEFAULT_RECEIVE_BUFFER",
    "NOTIFY_LISTENER",
    "NotifyListener", "Lines",
    # a Debian booted with systemd in a host, and the project's packages
    "Container", "RootCopy", "sweep_stale_containers", "DEBIAN_PACKAGES", "DEBIAN_ROOT_RECIPE", "DebianPackages",
    "build_debian_packages", "debian_packages_for_tests", "debian_root", "debian_root_cache",
]
