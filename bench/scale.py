#!/usr/bin/python3
"""N test hosts each run the agent, all released at the same instant. Measures the time until
every agent's greetings to itself and to every member that announced itself after it have
arrived, the greetings that never went out or never arrived, the datagrams the kernel dropped
from full receive buffers and from its full input backlog, and what the agents held meanwhile:
their peak resident memory beside the most that the kernel held for one of them.

Usage: bench/scale.py [AGENT] [--hosts 8 32 64] [--fleet]   (as root)
"""
import argparse
import contextlib
import json
import os
import tempfile
import threading
import time

from common import ROOT
from testbed import GREETING_PACKET, JOIN_PACKET, PYTHON, SETPRIV, TestBed, status_kib

TRAFFIC_LOG = os.path.join(ROOT, "bench", "traffic_log.py")
# Opening the pipe for reading blocks until the runner opens it for writing: all agents start
# in the same instant.
LAUNCHER = ["sh", "-c", 'exec 3<"$0"; exec 3<&-; exec "$@"']
PORT_HEX = "%04X" % 9090
# As the agent's unit runs it: no privilege, so no receive buffer past net.core.rmem_max.
UNPRIVILEGED = [SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups"]
# The fleet rows: every size up to the fleet that the agent is made to hold.
FLEET_SIZES = (256, 512, 1000)
# The machine's input backlog for the fleet rows: one per CPU, shared by all the bed's hosts,
# where every real machine has its own. A thousand hosts announcing at once put a million
# frames through it (each announcement copied to every port of the bridge).
FLEET_BACKLOG = 1000000


def udp_counters(pid):
    """The Udp line of the process's network namespace, as a dict."""
    lines = [line.split() for line in open(f"/proc/{pid}/net/snmp") if line.startswith("Udp:")]
    return dict(zip(lines[0][1:], map(int, lines[1][1:])))


def receive_queue(pid):
    """Bytes waiting in the receive queue of the process's socket on port 9090."""
    for line in open(f"/proc/{pid}/net/udp").readlines()[1:]:
        fields = line.split()
        if fields[1].endswith(":" + PORT_HEX):
            return int(fields[4].split(":")[1], 16)
    return 0


def backlog_drops():
    """Frames the kernel dropped for a full input backlog, on every CPU. The backlog belongs to
    the machine, not to a test host: all the bed's hosts share it."""
    return sum(int(line.split()[1], 16) for line in open("/proc/net/softnet_stat"))


def waiting_on_pipe(pid):
    try:
        return open(f"/proc/{pid}/wchan").read() == "wait_for_partner"
    except OSError:
        return False


class TrafficLog:
    def __init__(self, bed):
        self.process = bed.bridge.popen([PYTHON, TRAFFIC_LOG, *[h.netns for h in bed.hosts]],
                                        stdin=-1, stdout=-1, text=True, bufsize=1)
        if "ready" not in self.process.stdout.readline():
            raise RuntimeError("traffic log did not start")
        self.records, self.end = [], None
        self.last = time.monotonic()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for line in self.process.stdout:
            record = json.loads(line)
            if record.get("end"):
                self.end = record
                return
            record["data"] = bytes.fromhex(record["data"])
            self.records.append(record)
            self.last = time.monotonic()

    def close(self):
        self.process.stdin.close()
        self._thread.join(timeout=10)
        return self.end["missed"] if self.end else None


BACKLOG_SETTING = "/proc/sys/net/core/netdev_max_backlog"


@contextlib.contextmanager
def input_backlog(frames):
    """Sets the machine's input backlog for a while (None leaves it alone)."""
    if frames is None:
        yield
        return
    before = open(BACKLOG_SETTING).read()
    with open(BACKLOG_SETTING, "w") as setting:
        setting.write(str(frames))
    try:
        yield
    finally:
        with open(BACKLOG_SETTING, "w") as setting:
            setting.write(before)


def run(agent, hosts, backlog=None, settle=1.5, limit=400.0, unprivileged=False):
    with input_backlog(backlog):
        return _run(agent, hosts, settle, limit, unprivileged)


@contextlib.contextmanager
def gated_agents(agent, hosts, unprivileged=False):
    """Starts the agent in each host, held at a gate until `release()`, which lets them all go
    in the same instant and returns when: yields (processes, release)."""
    with tempfile.TemporaryDirectory() as folder:
        gate = os.path.join(folder, "gate")
        os.mkfifo(gate)
        command = (UNPRIVILEGED if unprivileged else []) + [agent]
        agents = [h.popen(LAUNCHER + [gate, *command], stdout=-3, stderr=-3) for h in hosts]
        deadline = time.monotonic() + 60
        while not all(waiting_on_pipe(p.pid) for p in agents):
            if time.monotonic() > deadline:
                raise RuntimeError("the agents did not reach the gate")
            time.sleep(0.05)

        def release():
            released = time.monotonic()
            os.close(os.open(gate, os.O_WRONLY))
            return released
        yield agents, release


def kept_receive_buffer(host):
    """The receive buffer of the socket on port 9090 in `host`, as the kernel keeps it."""
    shown = host.run(["ss", "-uamnH", "sport = :9090"]).stdout
    return int(shown.split("rb", 1)[1].split(",", 1)[0]) if "rb" in shown else 0


def wait_until_settled(log, agents, settle, deadline):
    """Waits until every receive queue is empty and nothing has been sent for `settle` seconds;
    returns the most bytes that the kernel held for one agent meanwhile."""
    peak = 0
    while time.monotonic() < deadline:
        time.sleep(0.25)
        queues = [receive_queue(p.pid) for p in agents]
        peak = max(peak, *queues)
        if time.monotonic() - log.last > settle and not any(queues):
            break
    return peak


def _run(agent, hosts, settle, limit, unprivileged):
    with TestBed(hosts, static_neighbours=True) as bed, \
            gated_agents(agent, bed.hosts, unprivileged) as (agents, release):
        log = TrafficLog(bed)
        backlog_before = backlog_drops()
        released = release()
        peak_queue = wait_until_settled(log, agents, settle, released + limit)
        counters = [udp_counters(p.pid) for p in agents]
        backlog = backlog_drops() - backlog_before
        buffer = kept_receive_buffer(bed.hosts[0])
        peak_resident = max(status_kib(p.pid, "VmHWM") for p in agents)
        missed = log.close()

    address = {h.address: h.index for h in bed.hosts}
    announced, sent, delivered = {}, {}, {}
    for record in log.records:
        sender, receiver = address.get(record["src"]), address.get(record["dst"])
        if sender is None:
            continue
        if record["dir"] == "out" and record["data"] == JOIN_PACKET:
            announced.setdefault(sender, record["t"])
        elif record["data"] == GREETING_PACKET and receiver is not None:
            (sent if record["dir"] == "out" else delivered).setdefault((sender, receiver), record["t"])
    # An agent joins the group before it announces itself, so it hears every announcement sent
    # after its own; what it greets beyond that is a bonus.
    expected = [(a, b) for a in announced for b in announced if announced[b] >= announced[a]]
    arrived = [delivered[pair] for pair in expected if pair in delivered]
    unsent = [0] * hosts
    for a, b in expected:
        unsent[a] += (a, b) not in sent
    # A member's socket drops announcements, each a greeting it then never sends, and greetings
    # to it: what it dropped beyond its unsent greetings were greetings.
    dropped = [c.get("RcvbufErrors", 0) for c in counters]
    greetings_dropped = sum(max(0, d - u) for d, u in zip(dropped, unsent))
    not_delivered = sum(pair in sent and pair not in delivered for pair in expected)
    lost = sum(unsent) + not_delivered + greetings_dropped
    return {
        "hosts": hosts,
        "announced": len(announced),
        "expected": len(expected),
        "lost": lost,
        "not_sent": sum(unsent),
        "not_delivered": not_delivered,
        "greetings_dropped": greetings_dropped,
        "complete": (max(arrived) - released) if arrived and not lost else None,
        "last_greeting": (max(arrived) - released) if arrived else None,
        "announce_spread": (max(announced.values()) - min(announced.values())) if announced else None,
        "dropped": sum(dropped),
        "backlog_dropped": backlog,
        "receive_buffer": buffer,
        "peak_queue": peak_queue,
        "peak_resident_kib": peak_resident,
        "unprivileged": unprivileged,
        "log_missed": missed,
    }


def describe(result):
    r = result
    done = f"after {r['complete']:.2f} s" if r["complete"] is not None else "never"
    return (f"N={r['hosts']}: every greeting expected ({r['expected']}) arrived {done}; {lost_greetings(r)}; "
            f"{r['dropped']} datagrams dropped by full receive buffers, {r['backlog_dropped']} frames by the "
            f"machine's full input backlog; announcements within {r['announce_spread'] * 1000:.0f} ms; "
            f"{held(r)}")


def held(result):
    r = result
    return (f"an agent's peak resident memory {r['peak_resident_kib'] / 1024:.2f} MB, while the kernel held up to "
            f"{r['peak_queue'] / 1024:.0f} KiB for one of them in its receive buffer of {r['receive_buffer']:,} bytes")


def lost_greetings(result):
    r = result
    return (f"{r['lost']} greetings lost ({r['not_sent']} never sent, their announcement dropped; "
            f"{r['greetings_dropped']} dropped on arrival; {r['not_delivered']} lost on the way)")


def fleet(agent, sizes=FLEET_SIZES, backlog=FLEET_BACKLOG):
    """Runs a start of each size, the agents unprivileged as their unit runs them, with the
    machine's input backlog raised so that only the receive buffers can drop; bisects where
    drops begin when the largest drops. Returns (largest N without drops, smallest N with drops
    or None, the runs)."""
    runs = [run(agent, hosts, backlog, unprivileged=True) for hosts in sizes]
    clean = [r["hosts"] for r in runs if not r["dropped"]]
    dropping = [r["hosts"] for r in runs if r["dropped"]]
    if not dropping:
        return max(sizes), None, runs
    low, high = max([h for h in clean if h < min(dropping)], default=8), min(dropping)
    while high - low > 16:
        middle = (low + high) // 2 // 8 * 8
        runs.append(run(agent, middle, backlog, unprivileged=True))
        if runs[-1]["dropped"]:
            high = middle
        else:
            low = middle
    return low, high, runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("agent", nargs="?", default="build/release/src/tintCHECK_AutoDiscover")
    parser.add_argument("--hosts", type=int, nargs="+", default=[8, 32, 64])
    parser.add_argument("--fleet", action="store_true",
                        help="also start fleets of 256, 512 and 1,000 unprivileged agents, and bisect where drops "
                             "begin if they do")
    args = parser.parse_args()
    agent = os.path.abspath(args.agent)
    for hosts in args.hosts:
        result = run(agent, hosts)
        print(describe(result), json.dumps(result), flush=True)
    if args.fleet:
        low, high, runs = fleet(agent)
        for result in runs:
            print(describe(result), json.dumps(result), flush=True)
        print(f"receive buffers first drop between {low} and {high} hosts" if high else
              f"no receive buffer dropped a datagram up to {low} hosts", flush=True)


if __name__ == "__main__":
    main()
