/*
 * Forwards each call to Reactor::Current(), passing kBatch to ProcessReady as the most datagrams
 * taken from each socket.
 */
#include "platform/caller_loop.h"

namespace tintcheck::CallerLoop {

std::vector<SocketHandle> Handles() { return Reactor::Current().Handles(); }

std::uint64_t ConnectionChanges() noexcept { return Reactor::Current().HandleChanges(); }

std::optional<std::chrono::steady_clock::time_point> NextDeadline() { return Reactor::Current().NextDeadline(); }

bool ProcessReady() { return Reactor::Current().ProcessReady(kBatch); }

}  // namespace tintcheck::CallerLoop
