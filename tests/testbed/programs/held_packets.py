#!/usr/bin/python3
"""Leaves one incomplete packet per sender address at a target: from each local address of the
range, one datagram whose length field promises more bytes than it carries, paced so that the
target's receive buffer never overflows. The addresses must be on an interface of this host;
the system fragments the datagrams as it would any other.

    held_packets.py TARGET --sources 198.18.2.1-198.18.2.200 [--size 60000] [--rate 8]

Prints {"sent": N} when done.
"""
import argparse
import ipaddress
import json
import socket
import struct
import time

LARGEST_PACKET = 65507


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("target")
    parser.add_argument("--sources", required=True, help="FIRST-LAST local addresses")
    parser.add_argument("--size", type=int, default=60000, help="bytes in each datagram")
    parser.add_argument("--rate", type=float, default=8.0, help="datagrams per second")
    parser.add_argument("--port", type=int, default=9090)
    args = parser.parse_args()
    first, last = (int(ipaddress.IPv4Address(a)) for a in args.sources.split("-"))
    payload = struct.pack(">ii", LARGEST_PACKET, 7) + b"x" * (args.size - 8)
    started = time.monotonic()
    for i, address in enumerate(range(first, last + 1)):
        time.sleep(max(0.0, started + i / args.rate - time.monotonic()))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.bind((str(ipaddress.IPv4Address(address)), 0))
            sender.sendto(payload, (args.target, args.port))
    print(json.dumps({"sent": last - first + 1}), flush=True)


if __name__ == "__main__":
    main()
