"""The bed: hosts in network namespaces on one bridge, the processes started in them, and the
cleanup that always runs (context exit, atexit, SIGTERM/SIGINT/SIGHUP)."""
import atexit
import ipaddress
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

from .namespaces import delete_netns, kill_netns_pids, list_netns, new_prefix, pids_in_netns, sweep_stale
from .peers import PeerProcess
from .processes import signal_groups, terminate, wait_all
from .segments import FIRST_NETWORK, HOST_BASE, SECOND_NETWORK, Interface, Segment
from .system import IP, SETPRIV, TestBedError
from .wire import PORT

# The first segment's network, as older callers know it.
SUBNET_PREFIX = "198.18."
SUBNET_LEN = 16
# A bridge takes at most 1,024 ports: a fleet of 1,000 and the hosts that look at it.
MAX_HOSTS = 1024
MCAST_ROUTE = "224.0.0.0/4"

# --- emergency cleanup -----------------------------------------------------

_LIVE = []          # beds not yet closed; no lock: used from signal handlers
_handlers_installed = False


def _close_all():
    for bed in list(_LIVE):
        try:
            bed.close()
        except Exception as e:   # keep going: other beds still need it
            print("testbed: cleanup of %s failed: %r" % (bed.prefix, e),
                  file=sys.stderr)


def _on_signal(signum, frame):
    # Clean up here rather than by unwinding: unittest turns SystemExit
    # raised inside a test into a mere error and carries on.
    _close_all()
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    # Then die of the same signal, as the default action would have.
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    if threading.current_thread() is not threading.main_thread():
        return   # signal.signal only works there; atexit still covers us
    _handlers_installed = True
    defaults = {signal.SIGTERM: signal.SIG_DFL, signal.SIGHUP: signal.SIG_DFL,
                signal.SIGINT: signal.default_int_handler}
    for sig, dflt in defaults.items():
        # Respect a handler someone else installed on purpose.
        if signal.getsignal(sig) is dflt:
            signal.signal(sig, _on_signal)


atexit.register(_close_all)


# --- nodes -----------------------------------------------------------------

class Node:
    """A network namespace in the bed that can run processes."""

    def __init__(self, bed, name, netns):
        self.bed = bed
        self.name = name
        self.netns = netns
        self.procs = []

    def __repr__(self):
        return "<%s %s netns=%s>" % (type(self).__name__, self.name,
                                     self.netns)

    def exec_prefix(self):
        return [IP, "netns", "exec", self.netns]

    def popen(self, argv, pdeathsig=True, **kw):
        """Start argv inside this namespace in a new session (its own
        process group, killed at cleanup).  kw go to subprocess.Popen;
        stdin defaults to /dev/null.  With pdeathsig the process is
        SIGKILLed if the thread that started it dies (covers a killed test
        runner); start long-lived processes from the main thread."""
        if isinstance(argv, (str, bytes)):
            raise TypeError("argv must be a list, not a string")
        if self.bed.closed:
            raise TestBedError("test bed is closed")
        cmd = self.exec_prefix()
        if pdeathsig and SETPRIV:
            cmd += [SETPRIV, "--pdeathsig", "KILL", "--"]
        cmd += [str(a) for a in argv]
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw["start_new_session"] = True
        p = subprocess.Popen(cmd, **kw)
        self.procs.append(p)
        return p

    def run(self, argv, timeout=30, check=True, capture=True, input=None,
            **kw):
        """Run argv to completion inside this namespace; returns a
        CompletedProcess (text mode).  On timeout the whole process group
        is killed and subprocess.TimeoutExpired raised."""
        if capture:
            kw.setdefault("stdout", subprocess.PIPE)
            kw.setdefault("stderr", subprocess.PIPE)
        if input is not None:
            kw["stdin"] = subprocess.PIPE
        kw.setdefault("text", True)
        p = self.popen(argv, **kw)
        try:
            out, err = p.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.terminate(p, timeout=0.5)
            raise
        cp = subprocess.CompletedProcess(p.args, p.returncode, out, err)
        if check and p.returncode != 0:
            raise subprocess.CalledProcessError(p.returncode, p.args, out,
                                                err)
        return cp

    def ip(self, *args, check=True):
        """`ip -n NETNS args...`; returns stdout."""
        r = subprocess.run([IP, "-n", self.netns] + [str(a) for a in args],
                           capture_output=True, text=True)
        if check and r.returncode != 0:
            raise TestBedError("ip -n %s %s: %s" % (
                self.netns, " ".join(map(str, args)), r.stderr.strip()))
        return r.stdout

    def ip_batch(self, lines):
        _ip_batch(self.netns, lines)

    terminate = staticmethod(terminate)

    def pids(self):
        """Pids of every process currently inside this namespace."""
        return pids_in_netns([self.netns])


class Host(Node):
    """A test host: eth0 with `address` on a segment of the bed (the first, 198.18.0.0/16,
    unless told), lo up; more interfaces with attach()."""

    def __init__(self, bed, index, netns, segment=None):
        super().__init__(bed, "h%d" % index, netns)
        self.index = index
        self.ifname = "eth0"
        segment = segment or bed.segments[0]
        self.interfaces = {"eth0": Interface("eth0", segment, segment.address(index),
                                             segment.bridge_port(index), segment.mac(index))}

    # eth0's, for the many tests that know of no other interface
    @property
    def address(self):
        return self.interfaces[self.ifname].address

    @property
    def bridge_port(self):
        """The veth end inside the bridge ns."""
        return self.interfaces[self.ifname].bridge_port

    @property
    def mac(self):
        # Locally administered; used only by beds with static neighbours.
        return self.interfaces[self.ifname].mac

    def lose_datagrams(self, percent, port=PORT):
        """Drops `percent` % of the UDP datagrams to `port` that this host sends, and as many of
        those it receives, at random: nftables, since netem is missing from some kernels."""
        rules = ("table ip loss {\n"
                 f" chain in {{ type filter hook input priority 0; udp dport {port} numgen random mod 100 < {percent} drop; }}\n"
                 f" chain out {{ type filter hook output priority 0; udp dport {port} numgen random mod 100 < {percent} drop; }}\n"
                 "}\n")
        self.run(["nft", "-f", "-"], input=rules)

    def drop_sent(self, destination):
        """Drops every datagram that this host sends to `destination`, as a local firewall rule
        does: the sender's call fails (EPERM)."""
        self.run(["nft", "-f", "-"], input=("table ip dropsent {\n"
                                            " chain out { type filter hook output priority 0; "
                                            f"ip daddr {destination} drop; }}\n}}\n"))

    def allow_sent(self):
        """Takes back drop_sent."""
        self.run(["nft", "delete", "table", "ip", "dropsent"])

    def has_multicast_route(self):
        return bool(self.ip("route", "show", MCAST_ROUTE).strip())

    def multicast_route_interface(self):
        """The interface that 224.0.0.0/4 routes through, or None."""
        m = re.search(r"\bdev (\S+)", self.ip("route", "show", MCAST_ROUTE))
        return m.group(1) if m else None

    def add_multicast_route(self, ifname="eth0"):
        """Route 224.0.0.0/4 through `ifname`: adds the route, or moves it there."""
        self.ip("route", "replace", MCAST_ROUTE, "dev", ifname)

    def del_multicast_route(self):
        self.ip("route", "del", MCAST_ROUTE, check=False)

    def set_link(self, up, ifname="eth0", multicast_route=False):
        """Bring an interface up or down (cut the host off that segment). The kernel drops an
        interface's IPv4 routes when it goes down; multicast_route puts 224.0.0.0/4 back on it
        with the same command, as a network manager would."""
        lines = ["link set %s %s" % (ifname, "up" if up else "down")]
        if up and multicast_route:
            lines.append("route replace %s dev %s" % (MCAST_ROUTE, ifname))
        self.ip_batch(lines)

    # more segments, and the changes that a network manager makes

    def attach(self, segment, ifname=None, multicast_route=False):
        """A further interface on `segment` (eth1, eth2, ... unless named), with this host's
        address there, up; returns its Interface. Without multicast_route no group traffic
        uses it."""
        ifname = ifname or "eth%d" % len(self.interfaces)
        if ifname in self.interfaces:
            raise TestBedError("%s already has %s" % (self.name, ifname))
        if any(i.segment is segment for i in self.interfaces.values()):
            raise TestBedError("%s is on %s already" % (self.name, segment.bridge))
        iface = Interface(ifname, segment, segment.address(self.index),
                          segment.bridge_port(self.index), segment.mac(self.index))
        self.interfaces[ifname] = iface
        self._plug(iface, multicast_route)
        return iface

    def recreate(self, ifname="eth0", same_index=False):
        """Deletes the interface and makes it anew, as a re-plugged adapter or a restarted VPN
        would: a new ifindex (or, with same_index, the one it had, as `ip link add ... index N`
        makes it), with the same name, link address, IPv4 address and (if it had it) multicast
        route, its bridge end a port of the bridge again."""
        iface = self.interfaces[ifname]
        route = self.multicast_route_interface() == ifname
        shown = self.ip("-o", "link", "show", ifname)
        mac = re.search(r"link/ether (\S+)", shown).group(1)
        if same_index:
            index = int(shown.split(":", 1)[0])
            # Made from the host's side, which keeps the index; the bridge end joins the bridge.
            self.bed.bridge.ip_batch(["link del %s" % iface.bridge_port])
            self.ip_batch(["link add %s index %d type veth peer name %s netns %s"
                           % (ifname, index, iface.bridge_port, self.bed.bridge.netns)])
            self.bed.bridge.ip_batch(iface.bridge_lines(self.netns)[1:])
        else:
            # Deleting the bridge end takes the host's end with it, in the same command.
            self.bed.bridge.ip_batch(["link del %s" % iface.bridge_port] + iface.bridge_lines(self.netns))
        self.ip_batch(self._interface_lines(iface, route, mac))

    def move_away_and_back(self, ifname="eth0"):
        """Moves the interface to a network namespace of its own and back, as a container runtime
        or a network daemon may: it keeps its index, but the system drops its addresses and
        routes, which are put back as a network manager would."""
        route = self.multicast_route_interface() == ifname
        away = self.netns + "away"
        self.bed._netns.append(away)  # before it exists, so that the bed removes it in any case
        _ip_batch(None, ["netns add %s" % away])
        try:
            self.ip("link", "set", ifname, "netns", away)
            _ip_batch(away, ["link set %s netns %s" % (ifname, self.netns)])
        finally:
            delete_netns([away])
        self.ip_batch(self._interface_lines(self.interfaces[ifname], route))

    def change_address(self, address, ifname="eth0"):
        """Gives the interface a new address as a DHCP client script does: the old one removed
        (the kernel drops the interface's routes with its last address), the new one added,
        the multicast route put back if it was there. Returns the old address."""
        address = str(ipaddress.IPv4Address(address))   # a typo fails before anything changed
        iface = self.interfaces[ifname]
        old, iface.address = iface.address, address
        lines = ["addr del %s/%d dev %s" % (old, iface.segment.prefixlen, ifname),
                 "addr add %s dev %s" % (iface.cidr, ifname)]
        if self.multicast_route_interface() == ifname:
            lines.append("route replace %s dev %s" % (MCAST_ROUTE, ifname))
        self.ip_batch(lines)
        return old

    def _plug(self, iface, multicast_route, first=False):
        self.bed.bridge.ip_batch(iface.bridge_lines(self.netns))
        self.ip_batch((["link set lo up"] if first else [])
                      + self._interface_lines(iface, multicast_route))

    def _interface_lines(self, iface, multicast_route, mac=None, neighbours=None):
        """`ip -batch` lines that configure a fresh interface inside this host."""
        static = self.bed._static_neighbours
        lines = ["link set %s addrgenmode none" % iface.name]
        if mac or static:
            lines.append("link set %s address %s" % (iface.name, mac or iface.mac))
        lines += ["addr add %s dev %s" % (iface.cidr, iface.name),
                  "link set %s up" % iface.name]
        if multicast_route:
            lines.append("route replace %s dev %s" % (MCAST_ROUTE, iface.name))
        if static:
            if neighbours is None:
                neighbours = [o for h in self.bed.hosts if h is not self
                              for o in h.interfaces.values() if o.segment is iface.segment]
            lines += ["neigh replace %s lladdr %s dev %s nud permanent" % (o.address, o.mac, iface.name)
                      for o in neighbours]
        return lines

    # what the kernel shows

    def multicast_memberships(self):
        """(interface, group, users) for each group joined in this host, from /proc/net/igmp:
        users is how many sockets hold the membership there."""
        out = self.run(["cat", "/proc/net/igmp"]).stdout
        memberships, device = [], None
        for line in out.splitlines()[1:]:
            fields = line.split()
            if not line.startswith("\t"):
                device = fields[1]                  # "2	eth0      :     2      V3"
            elif fields:
                # The address as the kernel holds it (network order), printed as a number.
                group = socket.inet_ntoa(struct.pack("<I", int(fields[0], 16)))
                memberships.append((device, group, int(fields[1])))
        return memberships

    def sysctl(self, name):
        """A kernel setting as this host's namespace sees it, e.g. "net.ipv4.igmp_max_memberships"."""
        return self.run(["cat", "/proc/sys/" + name.replace(".", "/")]).stdout.strip()


def _ip_batch(netns, lines):
    cmd = [IP] + (["-n", netns] if netns else []) + ["-batch", "-"]
    r = subprocess.run(cmd, input="".join(l + "\n" for l in lines),
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise TestBedError("ip%s -batch failed: %s" % (
            " -n " + netns if netns else "", r.stderr.strip()))


# --- the bed ---------------------------------------------------------------

class TestBed:
    """N hosts on one bridge, each in its own network namespace.

    multicast_route: True (every host gets 224.0.0.0/4 on eth0), False (no
    host does), or a collection of host indices that get it.  Without it a
    host's group join fails with ENODEV and a group send with ENETUNREACH.

    static_neighbours: every host knows every other's link address from the
    start and never asks for it.  All namespaces share one kernel neighbour
    table, whose default limit (1,024 entries in all) a few dozen hosts
    talking to each other exceed, while real machines each have their own.
    (An interface made later knows those already on its segment.)

    More LANs: add_segment() makes a further bridge (br1 on 198.19.0.0/16
    first), add_host(segment) a host whose eth0 is there, and Host.attach()
    gives a host an interface on one more segment.
    """

    __test__ = False   # not a test case, whatever pytest thinks

    def __init__(self, n_hosts=3, multicast_route=True, prefix=None,
                 sweep_stale_beds=True, static_neighbours=False):
        if not 1 <= n_hosts <= MAX_HOSTS:
            raise ValueError("n_hosts out of range")
        self.n_hosts = n_hosts
        if multicast_route is True:
            self._mroute = set(range(n_hosts))
        elif not multicast_route:
            self._mroute = set()
        else:
            self._mroute = set(multicast_route)
        self._auto_prefix = prefix is None
        self._user_prefix = prefix
        self._sweep_stale = sweep_stale_beds
        self._static_neighbours = static_neighbours
        self.prefix = prefix
        self.hosts = []
        self.segments = [Segment(0, FIRST_NETWORK)]
        self.bridge = None
        self.peers = []
        self._cleanups = []     # callables run first at close, the last added first
        self._netns = []        # names this bed created (or is creating)
        self.started = False
        self.closed = False
        self.setup_time = None
        self.teardown_time = None

    # context manager
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<TestBed %s hosts=%d>" % (self.prefix, self.n_hosts)

    def __getitem__(self, i):
        return self.hosts[i]

    @property
    def netns_names(self):
        return list(self._netns)

    def start(self):
        if self.started:
            return self
        if os.geteuid() != 0:
            raise TestBedError("the test bed needs root")
        t0 = time.monotonic()
        _install_handlers()
        if self._sweep_stale:
            sweep_stale()
        if self._auto_prefix:
            self.prefix = new_prefix()
        else:
            clash = [n for n in list_netns() if n.startswith(self.prefix)]
            if clash:
                raise TestBedError("namespaces with prefix %r exist: %s" %
                                   (self.prefix, clash))
        self.started = True
        _LIVE.append(self)
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        self.setup_time = time.monotonic() - t0
        return self

    def _build(self):
        p = self.prefix
        br_ns = p + "br"
        host_ns = [p + "h%d" % i for i in range(self.n_hosts)]
        # Record names before creating them so an interruption in the
        # middle still removes whatever got made.
        self._netns = [br_ns] + host_ns
        _ip_batch(None, ["netns add %s" % n for n in self._netns])
        self.bridge = Node(self, "bridge", br_ns)
        self.hosts = [Host(self, i, n) for i, n in enumerate(host_ns)]

        # One batch per namespace: starting `ip` costs more than the lines it runs.
        lines = ["link set lo up"] + self.segments[0].bridge_lines()
        for h in self.hosts:
            lines += h.interfaces["eth0"].bridge_lines(h.netns)
        _ip_batch(br_ns, lines)

        eth0s = [h.interfaces["eth0"] for h in self.hosts]
        for h in self.hosts:
            eth0 = h.interfaces["eth0"]
            _ip_batch(h.netns, ["link set lo up"] + h._interface_lines(
                eth0, h.index in self._mroute,
                neighbours=[o for o in eth0s if o is not eth0]))

    def _check_running(self):
        if not self.started or self.closed:
            raise TestBedError("test bed is not running")

    def add_segment(self, network=None):
        """A further LAN: bridge br1, br2, ... in the bridge namespace. The second is on
        198.19.0.0/16 unless told; later ones need their `network`, one that no other segment
        overlaps."""
        self._check_running()
        index = len(self.segments)
        if network is None:
            if index != 1:
                raise ValueError("segment %d needs a network" % index)
            network = SECOND_NETWORK
        segment = Segment(index, network)
        if any(segment.network.overlaps(s.network) for s in self.segments):
            raise ValueError("%s overlaps a segment of the bed" % segment.network)
        self.bridge.ip_batch(segment.bridge_lines())
        self.segments.append(segment)
        return segment

    def add_host(self, segment=None, multicast_route=True):
        """A further host, its eth0 on `segment` (the first unless told) with the address of
        its index there, e.g. 198.19.0.12 for the third host on the second segment."""
        self._check_running()
        segment = segment or self.segments[0]
        index = len(self.hosts)
        if index >= MAX_HOSTS:
            raise ValueError("n_hosts out of range")
        netns = self.prefix + "h%d" % index
        self._netns.append(netns)   # before it exists, as in _build
        _ip_batch(None, ["netns add %s" % netns])
        host = Host(self, index, netns, segment)
        self.hosts.append(host)
        self.n_hosts = len(self.hosts)
        host._plug(host.interfaces["eth0"], multicast_route, first=True)
        return host

    def _host(self, host):
        return self.hosts[host] if isinstance(host, int) else host

    def host(self, i):
        return self.hosts[i]

    def add_multicast_route(self, host):
        """Give a host (object or index) its 224.0.0.0/4 route on eth0."""
        self._host(host).ip("route", "replace", MCAST_ROUTE, "dev", "eth0")

    def del_multicast_route(self, host):
        self._host(host).ip("route", "del", MCAST_ROUTE, check=False)

    def peer(self, host, **kw):
        """Start a PeerProcess on host (object or index); stopped at close."""
        return PeerProcess(self._host(host), **kw)

    def processes(self):
        return [p for n in self._nodes() for p in n.procs]

    def add_cleanup(self, function):
        """Runs `function` when the bed closes (also at exit and on a signal), before its
        processes are killed: for what lives in the bed but is not a process of it (a container
        and its mounts)."""
        self._cleanups.append(function)

    def _nodes(self):
        return ([self.bridge] if self.bridge else []) + list(self.hosts)

    def close(self, grace=2.0):
        """Kill everything started in the bed and delete its namespaces.
        Idempotent and safe to re-enter from a signal handler."""
        if self.closed or not self.started:
            self.closed = True
            return
        t0 = time.monotonic()
        while self._cleanups:
            function = self._cleanups.pop()
            try:
                function()
            except Exception as e:   # keep going: the namespaces must go all the same
                print("testbed: cleanup of %s failed: %r" % (self.prefix, e), file=sys.stderr)
        procs = self.processes()
        signal_groups(procs, signal.SIGTERM)
        left = wait_all(procs, grace)
        if left:
            signal_groups(left, signal.SIGKILL)
            wait_all(left, 1.0)
        kill_netns_pids(self._netns)
        delete_netns(self._netns)
        for pp in list(self.peers):
            pp.close_pipes()
        self.closed = True
        if self in _LIVE:
            _LIVE.remove(self)
        self.teardown_time = time.monotonic() - t0
