// Reading what the kernel sends on a rtnetlink socket: the answer to a route request, and its
// news of links, IPv4 addresses and IPv4 routes. Every message is checked before it is read:
// that it comes from the kernel, that its length covers what it claims to hold, and, for an
// answer, that its sequence number and port id are those of the request. Linux only; kept apart
// from the socket calls so that a table of byte strings can test it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/network_news.h"
#include "platform/route_interface.h"

namespace tintcheck::os {

// A datagram as a netlink socket received it: `received` bytes are in `bytes`, of a datagram of
// `length` (more, when it was cut to the buffer), from the port `sender` (the kernel's is 0).
struct NetlinkDatagram {
    const char* bytes;
    std::size_t received;
    std::size_t length;
    std::uint32_t sender;
};

// The outgoing interface and source address that the kernel's answer to the route request of
// `sequence`, sent from the port `portId`, names: 0; ENETUNREACH where no route leads there,
// or the kernel's error. EAGAIN when the datagram holds no answer to that request (not the
// kernel's, or another request's), so that the caller reads the next one.
std::int32_t ReadRouteReply(const NetlinkDatagram& datagram, std::uint32_t sequence, std::uint32_t portId,
                            RouteInterface& route) noexcept;

// Adds what one datagram of news says to `news`: the interfaces that its messages name; every
// interface for a message that names none or was cut before its name. A datagram that is not
// the kernel's says nothing.
void ReadNews(const NetlinkDatagram& datagram, NetworkNews& news) noexcept;

}  // namespace tintcheck::os
