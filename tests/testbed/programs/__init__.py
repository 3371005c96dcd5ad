"""Programs that run inside test hosts, each a script of its own that the bed starts with its
interpreter: they import nothing of the package, so a host needs only the file. The names here
are their paths."""
import os

FOLDER = os.path.dirname(os.path.abspath(__file__))
# A UDP peer driven over JSON lines (PeerProcess)
PEER = os.path.join(FOLDER, "peer.py")
# Every datagram on one port that crosses any interface of a host (Sniffer)
SNIFFER = os.path.join(FOLDER, "sniffer.py")
# Datagrams with forged source addresses, from a raw socket
SPOOF_FLOOD = os.path.join(FOLDER, "spoof_flood.py")
# One incomplete packet from each of many local addresses
HELD_PACKETS = os.path.join(FOLDER, "held_packets.py")
# Ethernet frames that a host's IP stack would not take
ODD_FRAMES = os.path.join(FOLDER, "odd_frames.py")
# A program run with netlink sockets refused (needs Debian's python3-seccomp)
WITHOUT_NETLINK = os.path.join(FOLDER, "without_netlink.py")
# A program whose one-second waits in poll() a signal interrupts (needs Debian's python3-seccomp)
INTERRUPTED_POLL = os.path.join(FOLDER, "interrupted_poll.py")
# A program whose requests for a receive buffer change nothing (needs Debian's python3-seccomp)
DEFAULT_RECEIVE_BUFFER = os.path.join(FOLDER, "default_receive_buffer.py")
# A service manager's notification socket, printing what it is told
NOTIFY_LISTENER = os.path.join(FOLDER, "notify_listener.py")
