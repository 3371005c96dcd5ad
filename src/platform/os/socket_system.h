// The narrow interface between the platform socket and the operating system's datagram
// sockets. One implementation per OS (socket_system_posix.cpp, socket_system_windows.cpp).
// Every call returns 0 on success or the system's error in the BSD numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ipv4_endpoint.h"
#include "platform/route_interface.h"
#include "platform/system_handles.h"

namespace tintcheck::os {

// An IPv4 address and port in host byte order.
using Endpoint = Ipv4Endpoint;

// Makes the network stack usable for this process; later calls do nothing. A failure means the
// stack cannot be used at all.
std::int32_t StartNetworking() noexcept;

std::int32_t OpenUdpSocket(SocketHandle& handle) noexcept;
void CloseSocket(SocketHandle handle) noexcept;
std::int32_t BindSocket(SocketHandle handle, Endpoint local) noexcept;

std::int32_t SetBroadcast(SocketHandle handle, bool on) noexcept;
std::int32_t SetMulticastLoop(SocketHandle handle, bool on) noexcept;
std::int32_t SetUnicastTtl(SocketHandle handle, int hops) noexcept;
std::int32_t SetMulticastTtl(SocketHandle handle, int hops) noexcept;
std::int32_t ChangeMembership(SocketHandle handle, bool join, std::uint32_t group,
                              std::uint32_t localInterface) noexcept;
// The same on the interface `route` names by its index, whatever its addresses.
std::int32_t ChangeMembershipOnInterface(SocketHandle handle, bool join, std::uint32_t group,
                                         const RouteInterface& route) noexcept;

std::int32_t SendDatagram(SocketHandle handle, Endpoint to, std::string_view payload) noexcept;

// The largest datagram that a socket can receive, and the room ReceiveDatagram needs.
inline constexpr std::size_t kLargestDatagram = 65536;

// Takes the next datagram, when one waits, into `buffer` (kLargestDatagram bytes), in one
// system call and without blocking: `waiting` tells whether one waited, `length` its size (an
// empty datagram is one too), `from` its sender.
std::int32_t ReceiveDatagram(SocketHandle handle, char* buffer, bool& waiting, std::size_t& length,
                             Endpoint& from) noexcept;

// The most datagrams that ReceiveDatagrams takes in one call.
inline constexpr std::size_t kLargestBatch = 64;

// One datagram that ReceiveDatagrams took: its size and its sender.
struct Received {
    std::size_t length = 0;
    Endpoint from;
};

// Takes up to `count` (kLargestBatch at most) datagrams that wait, without blocking, the i-th
// into the kLargestDatagram bytes at `buffers` + i * kLargestDatagram and described by
// `received[i]`: in one system call where the system has one (recvmmsg), else in a bounded loop
// of the single receive. `taken` tells how many; a failure that follows a datagram already taken
// is left for the next call.
std::int32_t ReceiveDatagrams(SocketHandle handle, char* buffers, std::size_t count, Received* received,
                              std::size_t& taken) noexcept;

// Resolves a host name to an IPv4 address.
std::int32_t ResolveHostName(const std::string& name, std::uint32_t& address) noexcept;

// Asks for a receive buffer of `bytes`, beyond the system's usual cap where the process may;
// `granted` is what the socket holds then, in the size asked for, also when the system refused.
std::int32_t SetReceiveBufferSize(SocketHandle handle, int bytes, int& granted) noexcept;
// The system setting that caps the receive buffer of a process without privilege; empty where
// none does.
extern const char* const kReceiveBufferCap;

// Waits until one of the `count` handles has something to read, or `timeoutMilliseconds` have
// passed; `ready[i]` tells which. A signal may end the wait early.
std::int32_t WaitReadable(const SocketHandle* handles, std::size_t count, int timeoutMilliseconds,
                          bool* ready) noexcept;

}  // namespace tintcheck::os
