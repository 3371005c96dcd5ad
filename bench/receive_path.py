#!/usr/bin/python3
"""The receive path's figures from the Google Benchmark programs: the cost per packet of cutting
one datagram of k packets, the cost of cutting the largest datagram of packets with 1 and with
4,096 senders known, the endpoint's datagrams per second under DoEvents(0) against a raw
recvfrom loop on the same loopback traffic (in a private network namespace), and the cost of one
CreatePacket and one HashGroupNameToIP.

Usage: bench/receive_path.py [BENCH_FOLDER]   (the loopback part as root)
"""
import argparse
import json
import os
import subprocess

from common import ROOT

IN_PRIVATE_NETNS = os.path.join(ROOT, "tests", "support", "in_private_netns.sh")


def run_benchmark(command, min_time):
    out = subprocess.run([*command, "--benchmark_format=json", f"--benchmark_min_time={min_time}"],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def nanoseconds(benchmark):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[benchmark["time_unit"]]
    return benchmark["real_time"] * scale


def receive_path(folder, min_time=0.5):
    parse = run_benchmark([os.path.join(folder, "receive_path_benchmark")], min_time)
    loopback = run_benchmark([IN_PRIVATE_NETNS, os.path.join(folder, "loopback_throughput_benchmark")], min_time)
    per_packet = {int(name.split("/")[1]): b["time_per_packet"] * 1e9
                  for name, b in parse.items() if name.startswith("ParseOneDatagram/")}
    throughput = {}
    for size in (0, 1024):
        # The endpoint driven by DoEvents(0) and by the caller's loop; raw recvfrom and recvmmsg.
        throughput[size] = tuple(loopback[f"{name}/{size}"]["items_per_second"] for name in
                                 ("EndpointDoEvents", "EndpointCallerLoop", "RawRecvfromLoop", "RawRecvmmsgLoop"))
    senders_known = {int(name.split("/")[1]): nanoseconds(b) / 1e6
                     for name, b in parse.items() if name.startswith("ParseWithSendersKnown/")}
    return {
        "ns_per_packet": per_packet,
        "ms_with_senders_known": senders_known,
        "datagrams_per_second": throughput,
        "create_packet_ns": {int(name.split("/")[1]): nanoseconds(b)
                             for name, b in parse.items() if name.startswith("CreatePacketPerCall/")},
        "hash_group_ns": nanoseconds(parse["HashGroupNameToIPPerCall"]),
        # Finding one of 4,096 known senders: addresses spread over a /8, and chosen to collide.
        "sender_lookup_ns": {"spread": nanoseconds(parse["LookUpKnownSender/0"]),
                             "colliding": nanoseconds(parse["LookUpKnownSender/1"])},
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder", nargs="?", default="build/release/bench")
    args = parser.parse_args()
    figures = receive_path(os.path.abspath(args.folder))
    for k, ns in figures["ns_per_packet"].items():
        print(f"datagram of {k} packets: {ns:.1f} ns per packet")
    for senders, ms in figures["ms_with_senders_known"].items():
        print(f"datagram of 8,188 packets with {senders} senders known: {ms:.3f} ms")
    for size, (endpoint, caller, raw, rawBatch) in figures["datagrams_per_second"].items():
        print(f"{size}-byte payloads: endpoint {endpoint / 1e6:.2f} M datagrams/s by DoEvents(0), "
              f"{caller / 1e6:.2f} M/s by the caller's loop; raw recvfrom {raw / 1e6:.2f} M/s, "
              f"raw recvmmsg {rawBatch / 1e6:.2f} M/s")
    for size, ns in figures["create_packet_ns"].items():
        print(f"CreatePacket, {size} data bytes: {ns:.1f} ns")
    print(f"HashGroupNameToIP: {figures['hash_group_ns']:.1f} ns")
    lookup = figures["sender_lookup_ns"]
    print(f"finding one of 4,096 senders: {lookup['spread']:.1f} ns, {lookup['colliding']:.1f} ns if chosen to collide")


if __name__ == "__main__":
    main()
