#!/usr/bin/python3
"""What `tintcheck members` finds in a fleet, in a test bed: after N agents start in the same
instant (a boot storm), the time until `members --expect N` lists them all, beside the floor
that the agents' pace imposes; in rounds of `members` among 1,000 settled agents, how many it
lists and how fast; and, with 5 % of the datagrams lost each way at the asking host, in how
many runs a plain `members` lists every one of 100 settled agents. Also what `tintcheck serve`
costs while it watches a fleet: peak memory, CPU time over a minute, and what its event stream
sends for each change.

Usage: bench/fleet.py [BUILD_FOLDER] [--agents 64,200] [--runs 20] [--settled 1000]   (as root)
"""
import argparse
import json
import os
import time

from common import cpu_seconds
from scale import UNPRIVILEGED, gated_agents, receive_queue
from testbed import PYTHON, TestBed, status_kib


def boot_storm(agent, tool, agents, limit=300):
    """Seconds from the simultaneous start of `agents` agents until `members --expect` has
    listed them all (None when it did not within `limit`), and how many it listed."""
    with TestBed(agents + 1, static_neighbours=True) as bed, gated_agents(agent, bed.hosts[:agents]) as (_, release):
        released = release()
        result = bed.hosts[agents].run([tool, "members", "--json", "--expect", str(agents), "--wait",
                                        str(limit * 1000)], check=False, timeout=limit + 30)
        took = time.monotonic() - released
        found = len(json.loads(result.stdout)["members"]) if result.stdout else 0
        return (took if result.returncode == 0 else None), found


def settled_agents(bed, agent, agents, quiet=2.0, limit=900):
    """Starts the agent, without privilege as its unit runs it, in the first `agents` hosts and
    waits until every one has handled every announcement and greeting: nothing waits in any
    receive queue for `quiet` seconds."""
    processes = [host.popen([*UNPRIVILEGED, agent], stdout=-3, stderr=-3) for host in bed.hosts[:agents]]
    deadline = time.monotonic() + limit
    calm_since = None
    while time.monotonic() < deadline:
        time.sleep(0.25)
        if any(receive_queue(p.pid) for p in processes):
            calm_since = None
        elif calm_since is None:
            calm_since = time.monotonic()
        elif time.monotonic() - calm_since > quiet:
            return processes
    raise RuntimeError(f"{agents} agents did not settle within {limit} s")


def settled_fleet(agent, tool, agents=1000, rounds=5, seconds=60):
    """Among `agents` settled agents: (members listed, seconds) for each of `rounds` runs of
    `members --expect`, then what serve costs while it watches them (serve_footprint)."""
    with TestBed(agents + 2, static_neighbours=True) as bed:
        settled_agents(bed, agent, agents)
        client = bed.hosts[agents]
        listed = []
        for _ in range(rounds):
            started = time.monotonic()
            result = client.run([tool, "members", "--json", "--expect", str(agents), "--wait", "30000"],
                                check=False, timeout=60)
            took = time.monotonic() - started
            listed.append((len(json.loads(result.stdout)["members"]) if result.stdout else 0, took))
        return listed, serve_footprint(bed.hosts[agents + 1], tool, seconds)


def completeness_under_loss(agent, tool, agents=100, runs=20):
    """(runs that listed every agent, runs, fewest agents listed) with 5 % loss each way."""
    with TestBed(agents + 1, static_neighbours=True) as bed:
        settled_agents(bed, agent, agents)
        client = bed.hosts[agents]
        client.lose_datagrams(5)
        listed = []
        for _ in range(runs):
            result = client.run([tool, "members", "--json"], check=False)
            listed.append(len(json.loads(result.stdout)["members"]) if result.returncode == 0 else 0)
        return sum(n == agents for n in listed), runs, min(listed)


def serve_footprint(observer, tool, seconds):
    """What `tintcheck serve --every 10` in `observer` costs over `seconds` while the bed's
    settled agents answer it, with its page's event stream read the whole time: {"peak_kib",
    "cpu_seconds", "changes", "events": {name: [count, bytes]}}: the messages it heard meanwhile,
    each a change of a member, and the events as the stream sent them after its first whole view."""
    serve = observer.popen([tool, "serve"], stdout=-3, stderr=-3)
    time.sleep(2)  # past the start
    reader = observer.popen([PYTHON, "-c", READ_EVENTS, str(seconds)], stdout=-1, text=True)
    before = cpu_seconds(serve.pid), messages_heard(observer)
    events = json.loads(reader.communicate(timeout=seconds + 30)[0])
    return {"peak_kib": status_kib(serve.pid, "VmHWM"), "cpu_seconds": cpu_seconds(serve.pid) - before[0],
            "changes": messages_heard(observer) - before[1], "events": events}


def messages_heard(observer):
    """The messages that serve in `observer` has heard, by its /metrics."""
    text = observer.run([PYTHON, "-c", "import urllib.request; print(urllib.request.urlopen("
                                       "'http://127.0.0.1:9190/metrics').read().decode())"]).stdout
    return sum(float(line.split()[-1]) for line in text.splitlines()
               if line.startswith("tintcheck_received_messages_total{"))


# Reads the observer's event stream as a browser would for the given seconds, and prints, for
# each kind of event after the first snapshot, how many came and their bytes.
READ_EVENTS = """
import json, socket, sys, time
end = time.monotonic() + float(sys.argv[1])
stream = socket.create_connection(("127.0.0.1", 9190))
stream.sendall(b"GET /events HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n")
stream.settimeout(0.5)
received = b""
while time.monotonic() < end:
    try:
        chunk = stream.recv(1 << 20)
    except socket.timeout:
        continue
    if not chunk:
        break
    received += chunk
body = received.split(b"\\r\\n\\r\\n", 1)[1]
counted = {}
for event in body.split(b"\\n\\n")[1:-1]:  # after the first snapshot, whole events only
    name = next((line[7:].decode() for line in event.split(b"\\n") if line.startswith(b"event: ")), "comment")
    count, size = counted.get(name, (0, 0))
    counted[name] = (count + 1, size + len(event) + 2)
print(json.dumps(counted))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder", nargs="?", default="build/release")
    parser.add_argument("--agents", default="64,200")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--settled", type=int, default=1000)
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    agent = os.path.join(folder, "src", "tintCHECK_AutoDiscover")
    tool = os.path.join(folder, "tools", "tintcheck", "tintcheck")
    for agents in map(int, args.agents.split(",")):
        took, found = boot_storm(agent, tool, agents)
        print(f"boot storm of {agents}: all listed after {took:.1f} s" if took else
              f"boot storm of {agents}: {found} listed")
    listed, footprint = settled_fleet(agent, tool, args.settled)
    print(f"{args.settled} settled agents, members --expect: " + ", ".join(f"{n} in {t:.2f} s" for n, t in listed))
    print(f"serve watching them for a minute: peak resident {footprint['peak_kib'] / 1024:.2f} MB, "
          f"CPU {footprint['cpu_seconds'] * 1000:.0f} ms, {footprint['changes']:.0f} changes, "
          f"events {footprint['events']}")
    complete, runs, fewest = completeness_under_loss(agent, tool, runs=args.runs)
    print(f"5 % loss each way, 100 agents: {complete} of {runs} runs listed all (fewest {fewest})")


if __name__ == "__main__":
    main()
