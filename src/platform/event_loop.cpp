#include "platform/event_loop.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/bsd_errors.h"
#include "platform/exceptions.h"
#include "platform/os/host_system.h"
#include "platform/os/socket_system.h"
#include "platform/socket_core.h"

namespace tintcheck::EventLoop {

namespace {
std::vector<SocketCore*>& Sockets() {
    static auto* sockets = new std::vector<SocketCore*>();  // lives as long as the process
    return *sockets;
}

bool IsListed(SocketCore* socket) {
    const auto& sockets = Sockets();
    return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
}
}  // namespace

bool PollAll(std::int32_t pollsEach) {
    const std::uint64_t raisedBefore = SocketCore::EventsRaised();
    const std::vector<SocketCore*> pass = Sockets();
    for (SocketCore* socket : pass) {
        // Keeps a shared socket alive while its own handlers run, even if they drop it.
        const std::shared_ptr<Object> keepAlive = IsListed(socket) ? socket->weak_from_this().lock() : nullptr;
        for (std::int32_t poll = 0; poll < pollsEach && IsListed(socket); ++poll) {
            if (!socket->Poll(pollsEach - poll)) break;
        }
    }
    return SocketCore::EventsRaised() != raisedBefore;
}

std::vector<SocketHandle> ConnectedHandles() {
    std::vector<SocketHandle> handles;
    for (const SocketCore* socket : Sockets()) {
        if (socket->IsConnected()) handles.push_back(socket->NativeHandle());
    }
    return handles;
}

bool EventPending() {
    const auto& sockets = Sockets();
    return std::any_of(sockets.begin(), sockets.end(), [](const SocketCore* socket) { return socket->HasPendingEvent(); });
}

void Pass(std::int32_t milliseconds) {
    const bool foundWork = PollAll(1);
    // A zero wait lets other threads run when the pass found nothing to do, so that a polling
    // loop does not spin. A pass that took a datagram goes straight on to the next, and the
    // datagram has cost one system call.
    if (milliseconds > 0 || (milliseconds == 0 && !foundWork)) os::SleepMilliseconds(milliseconds);
    // The service manager's stop ends the application as the host's own ending does: quietly,
    // with the exit status it has.
    if (os::StopRequested()) throw EndException("The service manager stopped the application.");
}

std::int32_t WaitReadable(const SocketHandle* handles, std::size_t count, std::int32_t milliseconds,
                          bool* ready) noexcept {
    return SocketErrorFromBsd(os::WaitReadable(handles, count, milliseconds, ready));
}

void MoveToFront(SocketCore* socket) {
    Remove(socket);
    auto& sockets = Sockets();
    sockets.insert(sockets.begin(), socket);
}

void Remove(SocketCore* socket) noexcept {
    auto& sockets = Sockets();
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
}

}  // namespace tintcheck::EventLoop
