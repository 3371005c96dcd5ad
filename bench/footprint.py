#!/usr/bin/python3
"""What the agent costs a machine while nothing happens, in a test bed, beside the floor (a
program that only wakes every 100 ms, as the agent's event loop does) and, where Debian's
avahi-daemon is installed, the mDNS daemon that users compare it with, all over the same
minute: peak resident memory, CPU time and wake-ups per second. Also the agent's peak resident
memory under hostile input: senders that each leave a large packet incomplete, then a flood of
forged datagrams.

Usage: bench/footprint.py [AGENT] [--sleeper PATH] [--seconds N] [--senders N]   (as root)
"""
import argparse
import os
import shutil
import tempfile
import time

from common import cpu_seconds, wakeups
from testbed import GROUP, HELD_PACKETS, JOIN_PACKET, PYTHON, SPOOF_FLOOD, TestBed, status_kib

AVAHI = "/usr/sbin/avahi-daemon"
# No D-Bus, IPv4 only, nothing published: the daemon at its smallest.
AVAHI_CONFIG = """[server]
use-ipv4=yes
use-ipv6=no
enable-dbus=no
[publish]
publish-hinfo=no
publish-workstation=no
[wide-area]
enable-wide-area=no
"""


def avahi_command(config):
    # Its own mount namespace gives it a private run folder for its pid file.
    return ["unshare", "--mount", "sh", "-c",
            "mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon && exec \"$@\"",
            "avahi", AVAHI, "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", config]


def idle_footprint(agent, sleeper, seconds=60):
    """{name: {"peak_kib", "anonymous_kib", "cpu_seconds", "wakeups_per_second"}} over
    `seconds` of idling; anonymous memory is what the process holds beyond its mapped files."""
    with TestBed(3) as bed, tempfile.TemporaryDirectory() as folder:
        agent_host, sleeper_host, avahi_host = bed.hosts
        peer = bed.peer(sleeper_host, join=[GROUP])
        processes = {"agent": agent_host.popen([agent], stdout=-3, stderr=-3),
                     "sleeper": sleeper_host.popen([sleeper])}
        peer.expect({"src": agent_host.address, "data": JOIN_PACKET}, timeout=5)
        if os.path.exists(AVAHI) and shutil.which("unshare"):
            config = os.path.join(folder, "avahi-daemon.conf")
            with open(config, "w") as file:
                file.write(AVAHI_CONFIG)
            processes["avahi-daemon"] = avahi_host.popen(avahi_command(config), stdout=-3, stderr=-3)
        time.sleep(2)  # past every start-up
        alive = {name: p for name, p in processes.items() if p.poll() is None}
        before = {name: (cpu_seconds(p.pid), wakeups(p.pid)) for name, p in alive.items()}
        started = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - started
        figures = {}
        for name, p in alive.items():
            cpu, woken = before[name]
            figures[name] = {"peak_kib": status_kib(p.pid, "VmHWM"),
                             "anonymous_kib": status_kib(p.pid, "RssAnon"),
                             "cpu_seconds": cpu_seconds(p.pid) - cpu,
                             "wakeups_per_second": (wakeups(p.pid) - woken) / elapsed}
        return figures


def hostile_peak_kib(agent, senders=200):
    """The agent's peak resident memory (KiB) after `senders` addresses each left 60,000 bytes of
    a packet of 65,507, at the pace the agent takes datagrams, and a flood of 20,000 forged
    datagrams of every kind; with its idle figure before, for comparison."""
    with TestBed(2) as bed:
        agent_host, member_host = bed.hosts
        peer = bed.peer(member_host, join=[GROUP])
        agent = agent_host.popen([agent], stdout=-3, stderr=-3)
        peer.expect({"src": agent_host.address, "data": JOIN_PACKET}, timeout=5)
        time.sleep(0.5)
        idle = status_kib(agent.pid, "VmHWM")
        last = f"198.18.{2 + (senders - 1) // 250}.{(senders - 1) % 250 + 1}"
        member_host.ip_batch([f"addr add 198.18.{2 + i // 250}.{i % 250 + 1}/16 dev eth0" for i in range(senders)])
        member_host.run([PYTHON, HELD_PACKETS, agent_host.address, "--sources", f"198.18.2.1-{last}",
                         "--size", "60000", "--rate", "8"], timeout=senders)
        member_host.run([PYTHON, SPOOF_FLOOD, agent_host.address, "--count", "20000"], timeout=120)
        time.sleep(1.0)
        return idle, status_kib(agent.pid, "VmHWM")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("agent", nargs="?", default="build/release/src/tintCHECK_AutoDiscover")
    parser.add_argument("--sleeper", default="build/release/bench/sleeper")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--senders", type=int, default=200)
    args = parser.parse_args()
    for name, f in idle_footprint(os.path.abspath(args.agent), os.path.abspath(args.sleeper), args.seconds).items():
        print(f"{name}: peak resident {f['peak_kib'] / 1024:.2f} MB "
              f"({f['anonymous_kib'] / 1024:.2f} MB anonymous), CPU {f['cpu_seconds'] * 1000:.0f} ms, "
              f"{f['wakeups_per_second']:.1f} wake-ups/s")
    idle, hostile = hostile_peak_kib(os.path.abspath(args.agent), args.senders)
    print(f"agent under hostile input: peak resident {hostile / 1024:.2f} MB (idle {idle / 1024:.2f} MB)")


if __name__ == "__main__":
    main()
