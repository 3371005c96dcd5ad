#!/usr/bin/python3
"""What `tintcheck members` finds in a fleet, in a test bed: after N agents start in the same
instant (a boot storm), the time until `members --expect N` lists them all, beside the floor
that the agents' pace imposes; and, with 5 % of the datagrams lost each way at the asking host,
in how many runs a plain `members` lists every one of 100 settled agents. Also what
`tintcheck serve` costs while it watches a fleet: peak memory and CPU time over a minute.

Usage: bench/fleet.py [BUILD_FOLDER] [--agents 64,200] [--runs 20]   (as root)
"""
import argparse
import json
import os
import time

from common import cpu_seconds
from scale import gated_agents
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


def completeness_under_loss(agent, tool, agents=100, runs=20):
    """(runs that listed every agent, runs, fewest agents listed) with 5 % loss each way."""
    with TestBed(agents + 1, static_neighbours=True) as bed:
        for host in bed.hosts[:agents]:
            host.popen([agent], stdout=-3, stderr=-3)
        time.sleep(agents * 0.2 + 2)  # every agent has handled every announcement
        client = bed.hosts[agents]
        client.lose_datagrams(5)
        listed = []
        for _ in range(runs):
            result = client.run([tool, "members", "--json"], check=False)
            listed.append(len(json.loads(result.stdout)["members"]) if result.returncode == 0 else 0)
        return sum(n == agents for n in listed), runs, min(listed)


def serve_footprint(agent, tool, agents=200, seconds=60):
    """(peak resident KiB, CPU seconds) of `tintcheck serve --every 10` over `seconds` while
    `agents` settled agents answer it, with its page's event stream read the whole time."""
    with TestBed(agents + 1, static_neighbours=True) as bed:
        for host in bed.hosts[:agents]:
            host.popen([agent], stdout=-3, stderr=-3)
        time.sleep(agents * 0.2 + 2)
        observer = bed.hosts[agents]
        serve = observer.popen([tool, "serve"], stdout=-3, stderr=-3)
        reader = observer.popen([PYTHON, "-c", READ_EVENTS], stdout=-3, stderr=-3)
        time.sleep(2)  # past the start
        before = cpu_seconds(serve.pid)
        time.sleep(seconds)
        figures = status_kib(serve.pid, "VmHWM"), cpu_seconds(serve.pid) - before
        reader.kill()
        return figures


# Reads the observer's event stream as a browser would, for as long as it runs.
READ_EVENTS = """
import socket, time
time.sleep(1)
stream = socket.create_connection(("127.0.0.1", 9190))
stream.sendall(b"GET /events HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n")
while stream.recv(65536):
    pass
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder", nargs="?", default="build/release")
    parser.add_argument("--agents", default="64,200")
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    agent = os.path.join(folder, "src", "tintCHECK_AutoDiscover")
    tool = os.path.join(folder, "tools", "tintcheck", "tintcheck")
    for agents in map(int, args.agents.split(",")):
        took, found = boot_storm(agent, tool, agents)
        print(f"boot storm of {agents}: all listed after {took:.1f} s" if took else
              f"boot storm of {agents}: {found} listed")
    complete, runs, fewest = completeness_under_loss(agent, tool, runs=args.runs)
    print(f"5 % loss each way, 100 agents: {complete} of {runs} runs listed all (fewest {fewest})")
    peak, cpu = serve_footprint(agent, tool)
    print(f"serve watching 200 agents for a minute: peak resident {peak / 1024:.2f} MB, CPU {cpu * 1000:.0f} ms")


if __name__ == "__main__":
    main()
