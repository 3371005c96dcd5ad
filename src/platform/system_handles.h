// The system's handles as the public headers name them, without the system's own headers: a
// socket's, for waiting on it beside other handles, and a subscription to the network's news.
#pragma once

#include <cstdint>

namespace tintcheck {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

using NetworkWatchHandle = std::intptr_t;
inline constexpr NetworkWatchHandle kNoNetworkWatch = -1;

}  // namespace tintcheck
