"""LANs of the bed and the interfaces that hosts have on them. Every segment is a bridge in the
bed's bridge namespace with an IPv4 network; host i's interface on a segment gets the network's
address 10+i, so an address tells which host it belongs to, on any segment."""
import ipaddress
from dataclasses import dataclass

HOST_BASE = 10
FIRST_NETWORK = "198.18.0.0/16"
SECOND_NETWORK = "198.19.0.0/16"


class Segment:
    """One LAN: bridge `br<index>` (snooping off, STP off) and its network."""

    def __init__(self, index, network):
        self.index = index
        self.bridge = "br%d" % index
        self.network = ipaddress.IPv4Network(network)

    def __repr__(self):
        return "<Segment %s %s>" % (self.bridge, self.network)

    @property
    def prefixlen(self):
        return self.network.prefixlen

    def address(self, host_index):
        """Host `host_index`'s address here: on into the next /24 past 245 hosts."""
        address = self.network.network_address + HOST_BASE + host_index
        if address not in self.network or address == self.network.broadcast_address:
            raise ValueError("host %d does not fit into %s" % (host_index, self.network))
        return str(address)

    def bridge_port(self, host_index):
        """The name of the veth end in the bridge namespace: the first segment keeps the bed's
        original names (h0, h1, ...)."""
        return "h%d" % host_index if self.index == 0 else "h%ds%d" % (host_index, self.index)

    def mac(self, host_index):
        """A locally administered address, used only by beds with static neighbours."""
        return "02:%02x:c6:12:%02x:%02x" % (self.index, host_index >> 8, host_index & 0xFF)

    def bridge_lines(self):
        # addrgenmode none: no IPv6 link-local, so no DAD/RS/MLD chatter.
        return ["link add %s type bridge mcast_snooping 0 stp_state 0 forward_delay 0" % self.bridge,
                "link set %s addrgenmode none" % self.bridge,
                "link set %s up" % self.bridge]


@dataclass
class Interface:
    """A host's link on one segment: `name` inside the host, `bridge_port` its veth peer."""
    name: str
    segment: Segment
    address: str
    bridge_port: str
    mac: str

    @property
    def cidr(self):
        return "%s/%d" % (self.address, self.segment.prefixlen)

    def bridge_lines(self, netns):
        """`ip -batch` lines for the bridge namespace: the veth pair, its far end moved into the
        host's namespace `netns`, its near end a port of the segment's bridge."""
        return ["link add %s type veth peer name %s netns %s" % (self.bridge_port, self.name, netns),
                "link set %s addrgenmode none" % self.bridge_port,
                "link set %s master %s up" % (self.bridge_port, self.segment.bridge)]
