// The system's news of its network: told when a link, an IPv4 address or an IPv4 route
// changed. Read from the event loop's thread, without blocking.
#pragma once

#include <cstdint>

#include "platform/network_news.h"
#include "platform/system_handles.h"

namespace tintcheck {

class NetworkWatch {
public:
    NetworkWatch() = default;
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    // Subscribes to the system's news; 0, or the socket error code (bsd_errors.h) when the
    // system refuses, for example where a sandbox forbids the kind of socket it takes.
    std::int32_t Open();
    bool IsOpen() const noexcept { return mWatch != kNoNetworkWatch; }

    // Whether the system reported a change since the last call; false while not open. What it
    // reported, and which interfaces it concerned, is added to `news` when one is given. A watch
    // that the system stops serving closes, after reporting one last change of every interface;
    // ClosingError then says why, until it is opened again.
    bool TakeNews(NetworkNews* news = nullptr);
    std::int32_t ClosingError() const noexcept { return mClosingError; }

    // Becomes readable when news waits, for waiting beside sockets; kNoSocket where the system
    // cannot wake a wait (the event loop then sees the news at its next pass).
    SocketHandle WaitHandle() const noexcept;

private:
    void Close() noexcept;

    NetworkWatchHandle mWatch = kNoNetworkWatch;
    std::int32_t mClosingError = 0;  // the socket error code that closed it
};

}  // namespace tintcheck
