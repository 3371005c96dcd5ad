"""The bed: hosts in network namespaces on one bridge, the processes started in them, and the
cleanup that always runs (context exit, atexit, SIGTERM/SIGINT/SIGHUP)."""
import atexit
import os
import signal
import subprocess
import sys
import threading
import time

from .namespaces import _delete_netns, _kill_netns_pids, _new_prefix, _pids_in_netns, list_netns, sweep_stale
from .peers import PeerProcess
from .processes import _signal_groups, _wait_all, terminate
from .system import IP, SETPRIV, TestBedError
from .wire import PORT

SUBNET_PREFIX = "198.18."
SUBNET_LEN = 16
HOST_BASE = 10
MAX_HOSTS = 1000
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
        return _pids_in_netns([self.netns])


class Host(Node):
    """A test host: eth0 with `address`/16 on the bed's bridge, lo up."""

    def __init__(self, bed, index, netns):
        super().__init__(bed, "h%d" % index, netns)
        self.index = index
        self.address = "%s%d.%d" % ((SUBNET_PREFIX,) + divmod(HOST_BASE + index, 256))
        self.ifname = "eth0"
        self.bridge_port = "h%d" % index   # the veth end inside the bridge ns
        # Locally administered; used only by beds with static neighbours.
        self.mac = "02:00:c6:12:%02x:%02x" % (index >> 8, index & 0xFF)

    def lose_datagrams(self, percent, port=PORT):
        """Drops `percent` % of the UDP datagrams to `port` that this host sends, and as many of
        those it receives, at random: nftables, since netem is missing from some kernels."""
        rules = ("table ip loss {\n"
                 f" chain in {{ type filter hook input priority 0; udp dport {port} numgen random mod 100 < {percent} drop; }}\n"
                 f" chain out {{ type filter hook output priority 0; udp dport {port} numgen random mod 100 < {percent} drop; }}\n"
                 "}\n")
        self.run(["nft", "-f", "-"], input=rules)

    def has_multicast_route(self):
        return bool(self.ip("route", "show", MCAST_ROUTE).strip())

    def set_link(self, up):
        """Bring eth0 up or down (cut the host off the bridge)."""
        self.ip("link", "set", self.ifname, "up" if up else "down")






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
        self.bridge = None
        self.peers = []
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
            self.prefix = _new_prefix()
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

        # addrgenmode none: no IPv6 link-local, so no DAD/RS/MLD chatter.
        lines = ["link set lo up",
                 "link add br0 type bridge mcast_snooping 0 stp_state 0 "
                 "forward_delay 0",
                 "link set br0 addrgenmode none",
                 "link set br0 up"]
        for h in self.hosts:
            lines += ["link add %s type veth peer name eth0 netns %s"
                      % (h.bridge_port, h.netns),
                      "link set %s addrgenmode none" % h.bridge_port,
                      "link set %s master br0 up" % h.bridge_port]
        _ip_batch(br_ns, lines)

        for h in self.hosts:
            lines = ["link set lo up",
                     "link set eth0 addrgenmode none",
                     "addr add %s/%d dev eth0" % (h.address, SUBNET_LEN),
                     "link set eth0 up"]
            if h.index in self._mroute:
                lines.append("route replace %s dev eth0" % MCAST_ROUTE)
            if self._static_neighbours:
                lines.insert(1, "link set eth0 address %s" % h.mac)
                lines += ["neigh replace %s lladdr %s dev eth0 nud permanent"
                          % (o.address, o.mac)
                          for o in self.hosts if o is not h]
            _ip_batch(h.netns, lines)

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

    def _nodes(self):
        return ([self.bridge] if self.bridge else []) + list(self.hosts)

    def close(self, grace=2.0):
        """Kill everything started in the bed and delete its namespaces.
        Idempotent and safe to re-enter from a signal handler."""
        if self.closed or not self.started:
            self.closed = True
            return
        t0 = time.monotonic()
        procs = self.processes()
        _signal_groups(procs, signal.SIGTERM)
        left = _wait_all(procs, grace)
        if left:
            _signal_groups(left, signal.SIGKILL)
            _wait_all(left, 1.0)
        _kill_netns_pids(self._netns)
        _delete_netns(self._netns)
        for pp in list(self.peers):
            pp._close_pipes()
        self.closed = True
        if self in _LIVE:
            _LIVE.remove(self)
        self.teardown_time = time.monotonic() - t0
