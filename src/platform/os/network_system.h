// The narrow interface between the platform and the operating system's news of its network:
// which interface a destination routes through now, and notice that a link, an IPv4 address
// or an IPv4 route changed. One implementation per OS (network_system_linux.cpp,
// network_system_windows.cpp). Every call returns 0 on success or the system's error in the
// BSD numbering.
#pragma once

#include <cstdint>

#include "platform/network_news.h"
#include "platform/route_interface.h"
#include "platform/system_handles.h"

namespace tintcheck::os {

// The interface that a datagram to `destination` (host byte order) leaves by now. ENETUNREACH
// when no route leads there.
std::int32_t LookUpRoute(std::uint32_t destination, RouteInterface& route) noexcept;

// A subscription to the system's news of links, IPv4 addresses and IPv4 routes.
std::int32_t OpenNetworkWatch(NetworkWatchHandle& watch) noexcept;
void CloseNetworkWatch(NetworkWatchHandle watch) noexcept;
// Adds to `news`, without blocking, what the system has reported since the last call: whether
// anything changed, and which interfaces it concerned. News that the system had to drop
// concerns every interface. Reads a bounded amount per call: a flood of news is taken over
// several calls.
std::int32_t TakeNetworkNews(NetworkWatchHandle watch, NetworkNews& news) noexcept;
// A handle that becomes readable when news waits, for waiting beside sockets; kNoSocket where
// the system hands its news over otherwise.
SocketHandle NetworkNewsHandle(NetworkWatchHandle watch) noexcept;

}  // namespace tintcheck::os
