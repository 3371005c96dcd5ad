#include "platform/caller_loop.h"

#include "platform/event_loop.h"
#include "platform/socket_core.h"

namespace tintcheck::CallerLoop {

std::vector<SocketHandle> Handles() { return EventLoop::ConnectedHandles(); }

std::uint64_t ConnectionChanges() noexcept { return SocketCore::ConnectionChanges(); }

std::optional<std::chrono::steady_clock::time_point> NextDeadline() {
    if (EventLoop::EventPending()) return std::chrono::steady_clock::now();
    return std::nullopt;
}

bool ProcessReady() { return EventLoop::PollAll(kBatch); }

}  // namespace tintcheck::CallerLoop
