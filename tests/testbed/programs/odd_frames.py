#!/usr/bin/python3
"""Sends, from one interface, Ethernet frames of UDP datagrams that a host's IP stack would not
take, and one it would, each carrying a packet of command 5 that names its kind.

    odd_frames.py IFNAME TARGET_MAC TARGET_IP [--port 9090]

In order: `other host` (a whole datagram, to a MAC that is not the target's), `short header` (an
IP header length of 16 bytes, with a UDP header to the port where the destination address
belongs), `udp longer` (a UDP length beyond the IP total length, the frame padded to hold it),
and last `whole`.
"""
import argparse
import socket
import struct

OTHER_MAC = "02:00:00:00:00:99"


def checksum(header):
    total = sum(struct.unpack(f">{len(header) // 2}H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_header(ihl_words, total, source, destination):
    header = struct.pack(">BBHHHBBH4s", 0x40 | ihl_words, 0, total, 0, 0, 64, socket.IPPROTO_UDP, 0,
                         socket.inet_aton(source))
    header += socket.inet_aton(destination) if ihl_words >= 5 else b""
    return header[:10] + struct.pack(">H", checksum(header)) + header[12:]


def packet(name):
    data = name.encode()
    return struct.pack(">ii", 8 + len(data), 5) + data


def frames(target_ip, source_ip, port):
    whole = packet("whole")
    udp = struct.pack(">HHHH", 40000, port, 8 + len(whole), 0) + whole
    yield OTHER_MAC, ip_header(5, 20 + 8 + len(packet("other host")), source_ip, target_ip) + \
        struct.pack(">HHHH", 40000, port, 8 + len(packet("other host")), 0) + packet("other host")
    short = packet("short header")
    # 16 bytes of header: the UDP header stands where the destination address belongs.
    yield None, ip_header(4, 16 + 8 + len(short), source_ip, target_ip) + \
        struct.pack(">HHHH", 0xC612, port, 8 + len(short), 0) + short
    longer = packet("udp longer")
    yield None, ip_header(5, 20 + 8 + len(longer), source_ip, target_ip) + \
        struct.pack(">HHHH", 40000, port, 8 + len(longer) + 64, 0) + longer + bytes(64)
    yield None, ip_header(5, 20 + len(udp), source_ip, target_ip) + udp


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ifname")
    parser.add_argument("target_mac")
    parser.add_argument("target_ip")
    parser.add_argument("--port", type=int, default=9090)
    args = parser.parse_args()
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    raw.bind((args.ifname, 0))
    own_mac = raw.getsockname()[4]
    source_ip = socket.inet_ntoa(struct.pack(">I", 0xC6120000 | 77))  # 198.18.0.77
    for mac, ip in frames(args.target_ip, source_ip, args.port):
        destination = bytes.fromhex((mac or args.target_mac).replace(":", ""))
        raw.send(destination + own_mac + struct.pack(">H", 0x0800) + ip)


if __name__ == "__main__":
    main()
