#!/usr/bin/python3
"""Runs every measurement of the agent and its library and prints one table, in Markdown, with
the machine it ran on: discovery latency beside the one-way trip of a datagram, the idle
footprint beside a program that only sleeps (and avahi-daemon where installed), the receive
path, the agent at scale, and what `tintcheck members` finds in a fleet. Nothing here passes or fails. scripts/bench builds what it needs
and runs it; --quick makes a run of a few seconds that only shows that everything still works.

Usage: bench/figures.py [--build FOLDER] [--quick]   (as root)
"""
import argparse
import datetime
import os
import platform
import subprocess
import time

import fleet
import footprint
import latency
import receive_path
import scale
from common import ROOT, spread


def machine():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                  if line.startswith("model name")), platform.machine())
    memory = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemTotal"))
    system = next((line.split("=", 1)[1].strip().strip('"') for line in open("/etc/os-release")
                   if line.startswith("PRETTY_NAME=")), "Linux")
    try:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip() or "unknown"
    except OSError:
        commit = "unknown"
    return (f"{model}, {os.cpu_count()} CPUs, {memory / 1024 / 1024:.0f} GiB; {system}, "
            f"kernel {platform.release()}; commit {commit}; "
            f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC")


def stream_bytes(events):
    """Bytes per event of each kind that changes carry, as `kind: bytes`."""
    return "; ".join(f"{name}: {size / count:.0f} bytes ({count:,} events)" for name, (count, size) in
                     sorted(events.items()) if count) or "none"


def cap():
    """The machine's net.core.rmem_max, which bounds what an unprivileged agent gets."""
    with open("/proc/sys/net/core/rmem_max") as setting:
        return int(setting.read())


def megabytes(kib):
    return f"{kib / 1024:.2f} MB"


def scale_row(result):
    r = result
    arrived = f"{r['complete']:.2f} s" if r["complete"] is not None else "never"
    who = ", agents without privilege" if r["unprivileged"] else ""
    return (f"N = {r['hosts']}{who}: every greeting expected ({r['expected']:,}) has arrived", arrived,
            f"{r['hosts'] * 0.1:.1f} s (N polls)",
            f"{scale.lost_greetings(r)}; {r['dropped']} datagrams dropped by full receive buffers, "
            f"{r['backlog_dropped']} frames by the machine's input backlog; "
            f"announcements within {r['announce_spread'] * 1000:.0f} ms; {scale.held(r)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release", help="a build folder with benchmarks")
    parser.add_argument("--quick", action="store_true", help="a few samples of everything")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    agent = os.path.join(build, "src", "tintCHECK_AutoDiscover")
    quick = args.quick
    began = time.monotonic()
    rows = []

    starts = latency.start_to_announcement(agent, 3 if quick else 20)
    rows.append((f"Start to announcement on the wire ({len(starts)} starts), p50 / p95 / p99 / max",
                 spread(starts), "", "from the exec of the agent"))
    greetings, floor, lost = latency.discovery_latency(agent, 5 if quick else 200)
    rows.append((f"Discovery latency ({len(greetings) + lost} announcements), p50 / p95 / p99 / max",
                 spread(greetings), f"one-way datagram: {spread(floor)}",
                 f"{lost} greetings lost; the 100 ms poll sets the floor for the agent"))

    seconds = 2 if quick else 60
    idle = footprint.idle_footprint(agent, os.path.join(build, "bench", "sleeper"), seconds)
    others = {name: f for name, f in idle.items() if name != "agent"}

    def beside(key, show):
        return "; ".join(f"{name}: {show(f[key])}" for name, f in others.items())
    rows.append(("Peak resident memory (VmHWM)", megabytes(idle["agent"]["peak_kib"]),
                 beside("peak_kib", megabytes), "sleeper: a static C program waking every 100 ms"))
    senders = 20 if quick else 200
    idle_kib, hostile_kib = footprint.hostile_peak_kib(agent, senders)
    rows.append((f"Peak resident memory under hostile input ({senders} senders leaving 60 kB packets "
                 "incomplete, then 20,000 forged datagrams)", megabytes(hostile_kib),
                 f"idle: {megabytes(idle_kib)}", "must stay under 3 MB"))
    rows.append(("Anonymous resident memory (RssAnon)", megabytes(idle["agent"]["anonymous_kib"]),
                 beside("anonymous_kib", megabytes), "what it holds beyond its mapped program files"))
    rows.append((f"CPU time over {seconds} s idle", f"{idle['agent']['cpu_seconds'] * 1000:.1f} ms",
                 beside("cpu_seconds", lambda s: f"{s * 1000:.1f} ms"), ""))
    rows.append(("Wake-ups per second, idle", f"{idle['agent']['wakeups_per_second']:.1f}",
                 beside("wakeups_per_second", lambda w: f"{w:.1f}"), "context switches"))

    path = receive_path.receive_path(os.path.join(build, "bench"), 0.01 if quick else 0.5)
    per_packet = path["ns_per_packet"]
    rows.append((f"Cutting one datagram into k packets, ns per packet (k = {' / '.join(map(str, per_packet))})",
                 " / ".join(f"{ns:.1f}" for ns in per_packet.values()), "", "must stay flat as k grows"))
    known = path["ms_with_senders_known"]
    rows.append((f"Cutting one datagram of 8,188 packets with {' / '.join(f'{k:,}' for k in known)} senders known",
                 " / ".join(f"{ms:.3f} ms" for ms in known.values()), "",
                 f"ratio {known[max(known)] / known[min(known)]:.2f}: must not grow with the senders known"))
    for size, (endpoint, caller, raw, raw_batch) in path["datagrams_per_second"].items():
        rows.append((f"Loopback throughput, {8 + size}-byte packets, datagrams/s",
                     f"{endpoint / 1e6:.2f} M (DoEvents(0)); {caller / 1e6:.2f} M (caller's loop)",
                     f"raw recvfrom loop: {raw / 1e6:.2f} M; raw recvmmsg loop: {raw_batch / 1e6:.2f} M",
                     f"{endpoint / raw:.2f} / {caller / raw:.2f} of the raw recvfrom loop (targets: at least 0.5 / 1.0): "
                     "DoEvents takes one datagram per system call, the caller's loop up to 64"))
    rows.append(("CreatePacket per call (1 / 1,024 data bytes)",
                 " / ".join(f"{ns:.1f} ns" for ns in path["create_packet_ns"].values()), "", ""))
    rows.append(("HashGroupNameToIP(\"tintCHECK4\") per call", f"{path['hash_group_ns']:.1f} ns", "", ""))
    lookup = path["sender_lookup_ns"]
    rows.append(("Finding one of 4,096 senders: spread / chosen to share a bucket of the string hash",
                 f"{lookup['spread']:.1f} / {lookup['colliding']:.1f} ns", "",
                 f"ratio {lookup['colliding'] / lookup['spread']:.2f}: the keyed hash leaves a forger no choice"))

    for hosts in ([4] if quick else [8, 32, 64]):
        rows.append(scale_row(scale.run(agent, hosts)))
    if not quick:
        low, high, runs = scale.fleet(agent)
        for result in runs:
            rows.append(scale_row(result))
        first = f"between N = {low} and N = {high}" if high else f"none up to N = {low}"
        rows.append(("Receive buffers start to drop, simultaneous start, agents without privilege", first,
                     f"receive buffer {runs[0]['receive_buffer']:,} bytes as the kernel keeps it",
                     f"net.core.rmem_max {cap():,}; the machine's input backlog raised to "
                     f"{scale.FLEET_BACKLOG:,} frames for these runs"))

    tool = os.path.join(build, "tools", "tintcheck", "tintcheck")
    if not os.path.exists(tool):
        raise SystemExit(f"{tool} is missing: configure the build with -DTINTCHECK_TOOLS=ON")
    for agents in ([8] if quick else [64, 200, 1000]):
        took, found = fleet.boot_storm(agent, tool, agents)
        rows.append((f"Boot storm of N = {agents}: `tintcheck members --expect {agents}` has listed them all",
                     f"{took:.2f} s" if took else f"never ({found} listed)", f"{agents * 0.1:.1f} s (N polls)",
                     "asked right after the simultaneous start; each agent answers once it has worked through "
                     "the N announcements ahead of the request"))
    complete, runs, fewest = fleet.completeness_under_loss(agent, tool, *((10, 2) if quick else (100, 20)))
    rows.append((f"`tintcheck members` with 5 % loss each way at the asking host: runs that listed all "
                 f"{10 if quick else 100} agents", f"{complete} of {runs}", "target: 19 of 20",
                 f"fewest listed in a run: {fewest}; default wait 2.5 s"))

    sd = receive_path.run_benchmark([os.path.join(build, "bench", "sd_benchmark")], 0.01 if quick else 0.5)["SdBody/500"]
    rows.append(("`serve`'s `/sd` with 500 agents, one port each: the body's size and the time to build it",
                 f"{sd['bytes'] / 1024:.0f} KiB; {receive_path.nanoseconds(sd) / 1e6:.2f} ms", "",
                 "built from the snapshot that every endpoint reads, at each request"))
    events = receive_path.run_benchmark([os.path.join(build, "bench", "serve_events_benchmark")],
                                        0.01 if quick else 0.5)
    one, whole, published = events["OneChange"], events["WholeView"], events["Publication"]
    rows.append((f"`serve`'s event stream at {one['members']:,.0f} members: one change / the whole view, the bytes "
                 "each stream is sent and the time to render them",
                 f"{one['bytes']:.0f} bytes, {receive_path.nanoseconds(one) / 1e3:.1f} µs / "
                 f"{whole['bytes'] / 1024:.0f} KiB, {receive_path.nanoseconds(whole) / 1e6:.1f} ms",
                 "bound: a change under 1 kB",
                 f"a stream gets the whole view when it opens or falls behind; a publication after one change "
                 f"takes {receive_path.nanoseconds(published) / 1e6:.2f} ms (the snapshot that requests read)"))

    agents, rounds, seconds = (10, 2, 5) if quick else (1000, 5, 60)
    listed, serve = fleet.settled_fleet(agent, tool, agents, rounds, seconds)
    rows.append((f"{agents:,} settled agents: `tintcheck members --expect {agents}` in each of {rounds} rounds",
                 " / ".join(f"{n:,}" for n, _ in listed) + " listed",
                 "", "in " + " / ".join(f"{t:.2f}" for _, t in listed) + " s"))
    changes = serve["changes"]
    per_change = f"{serve['cpu_seconds'] / changes * 1e6:.0f} µs of CPU per change" if changes else "no change"
    rows.append((f"`tintcheck serve` watching {agents:,} agents for {seconds} s (a list request every 10 s, its "
                 "event stream read)", f"peak resident {megabytes(serve['peak_kib'])}; CPU "
                 f"{serve['cpu_seconds'] * 1000:.0f} ms", "", f"{serve['cpu_seconds'] / seconds * 100:.2f} % of one "
                 f"CPU; {changes:,.0f} changes (messages heard), {per_change}"))
    sent = sum(size for _, size in serve["events"].values())
    rows.append((f"`tintcheck serve`'s event stream, watching {agents:,} agents: bytes per change, to each stream",
                 f"{sent / changes:.0f} bytes" if changes else "no change", "",
                 f"{sent:,} bytes for {changes:,.0f} changes: {stream_bytes(serve['events'])}; a round that "
                 "changes every member is sent as the whole view, which weighs less than its member events"))

    print(f"Machine: {machine()}\n")
    print("| Measure | tintCHECK_AutoDiscover | Floor or comparison | Note |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print(f"\nThe run took {time.monotonic() - began:.0f} s.")


if __name__ == "__main__":
    main()
