"""The agent's wire format, written out independently of the code under test."""
import struct

GROUP = "229.235.141.206"
PORT = 9090
CMD_GREETING = 0
CMD_LIST = -100
CMD_JOIN = -101
CMD_LEAVE = -102
_HDR = struct.Struct(">ii")


def packet(command, data=b""):
    """Message packet: int32 BE total length (header included), int32 BE
    command, data."""
    return _HDR.pack(_HDR.size + len(data), command) + bytes(data)


def parse_packet(raw):
    """(length, command, data) or None when shorter than the header."""
    raw = bytes(raw)
    if len(raw) < _HDR.size:
        return None
    length, command = _HDR.unpack_from(raw)
    return length, command, raw[_HDR.size:]


JOIN_PACKET = packet(CMD_JOIN)          # 00000008 ffffff9b
LIST_PACKET = packet(CMD_LIST)          # 00000008 ffffff9c
LEAVE_PACKET = packet(CMD_LEAVE)        # 00000008 ffffff9a
GREETING_PACKET = packet(CMD_GREETING, b"S")  # 00000009 00000000 53
