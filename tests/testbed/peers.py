"""Peer processes: an independent member written with Python's socket module (peer.py), run in a
host and driven over its standard input and output."""
import json
import subprocess
import threading
import time
from dataclasses import dataclass, field

from .processes import terminate, wait_all
from .programs import PEER as PEER_SCRIPT
from .system import PYTHON, TestBedError
from .wire import GROUP, PORT, parse_packet


class PeerError(TestBedError):
    """The peer failed; .info holds its error line ({"error", "errno",
    ...}) when it sent one, .errno its errno."""

    def __init__(self, msg, info=None):
        super().__init__(msg)
        self.info = info or {}

    @property
    def errno(self):
        return self.info.get("errno")


class PeerTimeout(AssertionError):
    """No matching datagram in time (an assertion failure in unittest)."""


@dataclass
class Datagram:
    src: str
    sport: int
    dst: str
    ttl: int
    data: bytes
    t: float
    raw: dict = field(default_factory=dict, repr=False)

    @classmethod
    def from_json(cls, d):
        return cls(d["from"], d["sport"], d.get("dst"), d.get("ttl"),
                   bytes.fromhex(d["data"]), d["t"], d)

    @property
    def length(self):
        p = parse_packet(self.data)
        return p[0] if p else None

    @property
    def command(self):
        p = parse_packet(self.data)
        return p[1] if p else None

    @property
    def payload(self):
        p = parse_packet(self.data)
        return p[2] if p else None


def _matcher(pred):
    """None: any; bytes: exact data; dict: attribute equality
    (e.g. {"src": a.address, "command": CMD_JOIN}); callable: as is."""
    if pred is None:
        return lambda d: True
    if isinstance(pred, (bytes, bytearray)):
        want = bytes(pred)
        return lambda d: d.data == want
    if isinstance(pred, dict):
        items = list(pred.items())
        return lambda d: all(getattr(d, k) == v for k, v in items)
    if callable(pred):
        return pred
    raise TypeError("predicate must be None, bytes, dict or callable")


class PeerProcess:
    """peer.py running in a host, driven over its stdin/stdout.

    Received datagrams are collected by a reader thread.  expect() and
    collect() consume datagrams; `received` keeps them all.
    """

    def __init__(self, host, bind_port=PORT, bind_addr=None, join=(),
                 ttl=None, loop=None, unicast_ttl=None, iface=None,
                 rcvbuf=None, reuseaddr=False, ready_timeout=10.0,
                 extra_args=()):
        self.host = host
        argv = [PYTHON, "-u", PEER_SCRIPT, "--bind-port", str(bind_port)]
        if bind_addr:
            argv += ["--bind-addr", bind_addr]
        for g in ([join] if isinstance(join, str) else join):
            argv += ["--join", g]
        if ttl is not None:
            argv += ["--ttl", str(ttl)]
        if loop is not None:
            argv += ["--loop", "1" if loop else "0"]
        if unicast_ttl is not None:
            argv += ["--unicast-ttl", str(unicast_ttl)]
        if iface:
            argv += ["--iface", iface]
        if rcvbuf is not None:
            argv += ["--rcvbuf", str(rcvbuf)]
        if reuseaddr:
            argv += ["--reuseaddr"]
        argv += list(extra_args)
        self._cond = threading.Condition()
        self._received = []     # every Datagram, in arrival order
        self._consumed = set()  # indices into _received
        self._replies = {}
        self._next_id = 0
        self._ready = None
        self._error = None
        self._eof = False
        self._stderr = []
        self._wlock = threading.Lock()
        # No pdeathsig needed: the peer exits when its stdin closes.
        self.proc = host.popen(argv, pdeathsig=False, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        host.bed.peers.append(self)
        self._reader = threading.Thread(target=self._read_stdout,
                                        daemon=True)
        self._ereader = threading.Thread(target=self._read_stderr,
                                         daemon=True)
        self._reader.start()
        self._ereader.start()
        try:
            self._wait_ready(ready_timeout)
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def __repr__(self):
        return "<PeerProcess on %s pid=%s>" % (self.host.name, self.proc.pid)

    # reader side
    def _read_stdout(self):
        f = self.proc.stdout
        try:
            for line in f:
                try:
                    d = json.loads(line)
                except ValueError:
                    continue
                with self._cond:
                    if "from" in d:
                        self._received.append(Datagram.from_json(d))
                    elif "reply" in d:
                        self._replies[d["reply"]] = d
                    elif d.get("ready"):
                        self._ready = d
                    elif "error" in d:
                        self._error = d
                    self._cond.notify_all()
        except (OSError, ValueError):
            pass
        finally:
            with self._cond:
                self._eof = True
                self._cond.notify_all()
            f.close()

    def _read_stderr(self):
        try:
            for line in self.proc.stderr:
                if len(self._stderr) < 1000:
                    self._stderr.append(line.decode(errors="replace"))
        except (OSError, ValueError):
            pass
        finally:
            self.proc.stderr.close()

    @property
    def stderr(self):
        return "".join(self._stderr)

    def _wait_ready(self, timeout):
        with self._cond:
            ok = self._cond.wait_for(
                lambda: self._ready or self._error or self._eof, timeout)
        if self._ready:
            return
        if self._error:
            raise PeerError("peer on %s failed: %s" % (self.host.name,
                                                       self._error),
                            self._error)
        if self._eof:
            self.proc.wait(timeout=2)
            raise PeerError("peer on %s exited (%s): %s" % (
                self.host.name, self.proc.returncode, self.stderr.strip()))
        if not ok:
            raise PeerError("peer on %s not ready after %.1fs" %
                            (self.host.name, timeout))

    @property
    def address(self):
        return self._ready["address"] if self._ready else None

    @property
    def port(self):
        return self._ready["port"] if self._ready else None

    @property
    def pid(self):
        return self.proc.pid

    @property
    def error(self):
        """The startup error dict ({"error", "errno", "stage"}) if any."""
        return self._error

    # commands
    def _command(self, cmd, timeout):
        with self._cond:
            self._next_id += 1
            rid = self._next_id
        cmd["id"] = rid
        line = (json.dumps(cmd) + "\n").encode()
        try:
            with self._wlock:
                self.proc.stdin.write(line)
                self.proc.stdin.flush()
        except (OSError, ValueError) as e:
            raise PeerError("peer on %s gone: %s %s" % (
                self.host.name, e, self.stderr.strip()))
        with self._cond:
            self._cond.wait_for(lambda: rid in self._replies or self._eof,
                                timeout)
            reply = self._replies.pop(rid, None)
        if reply is None:
            raise PeerError("peer on %s: no reply to %s" % (self.host.name,
                                                           cmd))
        return reply

    def _checked(self, reply, check, what):
        if check and not reply.get("ok"):
            raise PeerError("%s failed: %s (errno %s)" % (
                what, reply.get("error"), reply.get("errno")), reply)
        return reply

    def send(self, data, to, port=PORT, ttl=None, check=True, timeout=5.0):
        """Send one datagram; returns the reply dict ({"ok", "sent"} or
        {"ok": False, "error", "errno"}); raises PeerError on failure
        when check."""
        cmd = {"send": bytes(data).hex(), "to": to, "port": port}
        if ttl is not None:
            cmd["ttl"] = ttl
        return self._checked(self._command(cmd, timeout), check,
                             "send to %s:%s" % (to, port))

    def join(self, group=GROUP, check=True, timeout=5.0):
        return self._checked(self._command({"join": group}, timeout), check,
                             "join %s" % group)

    def leave(self, group=GROUP, check=True, timeout=5.0):
        return self._checked(self._command({"leave": group}, timeout),
                             check, "leave %s" % group)

    # receiving
    @property
    def received(self):
        """Every datagram received so far (consumed or not)."""
        with self._cond:
            return list(self._received)

    def pending(self):
        """Datagrams not yet consumed by expect()/collect()/drain()."""
        with self._cond:
            return [d for i, d in enumerate(self._received)
                    if i not in self._consumed]

    def _find(self, match, start):
        for i in range(start, len(self._received)):
            if i not in self._consumed and match(self._received[i]):
                return i
        return None

    def expect(self, predicate=None, timeout=2.0):
        """Wait for the first unconsumed datagram matching predicate,
        consume and return it; PeerTimeout (an AssertionError) if none
        comes within timeout."""
        match = _matcher(predicate)
        deadline = time.monotonic() + timeout
        with self._cond:
            scanned = 0
            while True:
                i = self._find(match, scanned)
                if i is not None:
                    self._consumed.add(i)
                    return self._received[i]
                scanned = len(self._received)
                rest = deadline - time.monotonic()
                if rest <= 0 or self._eof:
                    break
                self._cond.wait(rest)
        raise PeerTimeout("peer on %s: no datagram matching %r within %.2fs;"
                          " pending: %s" % (self.host.name, predicate,
                                            timeout, self._summary()))

    def expect_none(self, predicate=None, duration=0.5):
        """Fail if an unconsumed datagram matching predicate is pending or
        arrives within duration."""
        match = _matcher(predicate)
        deadline = time.monotonic() + duration
        with self._cond:
            while True:
                i = self._find(match, 0)
                if i is not None:
                    raise AssertionError(
                        "peer on %s: unexpected datagram %r" %
                        (self.host.name, self._received[i]))
                rest = deadline - time.monotonic()
                if rest <= 0 or self._eof:
                    return
                self._cond.wait(rest)

    def collect(self, duration, predicate=None):
        """Wait `duration` seconds, then return (and consume) every
        unconsumed datagram matching predicate, in arrival order, including
        those that were already pending (call drain() first to get only
        new ones)."""
        time.sleep(duration)   # plain wait: nothing to react to meanwhile
        return self.drain(predicate)

    def drain(self, predicate=None):
        """Consume and return pending datagrams (matching predicate)."""
        match = _matcher(predicate)
        with self._cond:
            out = []
            for i, d in enumerate(self._received):
                if i not in self._consumed and match(d):
                    self._consumed.add(i)
                    out.append(d)
            return out

    def _summary(self, limit=10):
        items = [d for i, d in enumerate(self._received)
                 if i not in self._consumed]
        s = ", ".join("%s:%s->%s ttl=%s %s" % (d.src, d.sport, d.dst, d.ttl,
                                               d.data.hex())
                      for d in items[:limit])
        return "[%s%s]" % (s, " ..." if len(items) > limit else "")

    # lifetime
    def stop(self, timeout=2.0):
        """Close stdin (the peer exits on EOF); kill it if it lingers."""
        try:
            if self.proc.stdin and not self.proc.stdin.closed:
                self.proc.stdin.close()
        except OSError:
            pass
        if wait_all([self.proc], timeout):
            terminate(self.proc, timeout=1.0)
        self._reader.join(timeout=2)
        self._ereader.join(timeout=2)
        self.close_pipes()
        return self.proc.returncode

    def close_pipes(self):
        """Closes the pipe to the peer, which ends it; the bed calls it at close."""
        # stdout/stderr are closed by their reader threads at EOF.
        try:
            if self.proc.stdin and not self.proc.stdin.closed:
                self.proc.stdin.close()
        except OSError:
            pass
