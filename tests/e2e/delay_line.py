#!/usr/bin/python3
"""A delay line in a test host, for a peer that sits far away: every IPv4 packet that the host
sends to DESTINATION goes into a TUN device, waits DELAY seconds here, and then leaves by the
host's usual route. What comes back is not delayed, so the round trip is DELAY longer.

    delay_line.py DESTINATION --delay SECONDS

Prints {"ready": true} once the route goes through it; runs until killed (the host's
namespace, and with it the device and the routes, go with the test bed)."""
import argparse
import collections
import fcntl
import json
import os
import re
import socket
import struct
import subprocess
import threading
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
DEVICE = "delay0"
MARK = 0x7A11  # the packets that waited: they take the usual route
TABLE = "7211"


def ip(*args):
    subprocess.run(["ip", *args], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("destination")
    parser.add_argument("--delay", type=float, required=True)
    args = parser.parse_args()
    usual = subprocess.run(["ip", "-o", "route", "get", args.destination], check=True, capture_output=True,
                           text=True).stdout
    device, source = re.search(r" dev (\S+)", usual)[1], re.search(r" src (\S+)", usual)[1]

    tun = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", DEVICE.encode(), IFF_TUN | IFF_NO_PI))
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_MARK, MARK)
    ip("link", "set", DEVICE, "addrgenmode", "none")  # no IPv6 of its own: only what is routed to it
    ip("link", "set", DEVICE, "up")
    ip("rule", "add", "fwmark", str(MARK), "lookup", TABLE)
    ip("route", "add", f"{args.destination}/32", "dev", device, "table", TABLE)
    ip("route", "add", f"{args.destination}/32", "dev", DEVICE, "src", source)

    waiting = collections.deque()  # (when it leaves, packet), in the order they came
    arrived = threading.Condition()

    def send_when_due():
        while True:
            with arrived:
                while not waiting:
                    arrived.wait()
                due, packet = waiting.popleft()
            time.sleep(max(0.0, due - time.monotonic()))
            raw.sendto(packet, (args.destination, 0))

    threading.Thread(target=send_when_due, daemon=True).start()
    print(json.dumps({"ready": True}), flush=True)
    target = socket.inet_aton(args.destination)
    while True:
        packet = os.read(tun, 65536)
        if packet[0] >> 4 != 4 or packet[16:20] != target:
            continue
        with arrived:
            waiting.append((time.monotonic() + args.delay, packet))
            arrived.notify()


if __name__ == "__main__":
    main()
