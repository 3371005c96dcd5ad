// The event loop of the thread that runs the application: every socket that has ever connected,
// polled in turn, the most recently connected first, and the waits between passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/system_handles.h"

namespace tintcheck {

class SocketCore;

namespace EventLoop {

// One pass (ConsoleApplication::DoEvents): polls every listed socket once, their handlers running
// inside this call, then blocks the thread for `milliseconds`. Nothing ends the wait early; a
// negative value means no wait, and 0 lets other threads run unless the pass raised an event. A
// socket destroyed or newly connected by a handler during the pass is not touched again in it.
// Once the service manager has stopped a service application (SIGTERM on POSIX), the pass ends
// by raising EndException, which ends the application quietly with its exit status.
void Pass(std::int32_t milliseconds);

// Polls each listed socket, the most recently connected first: again while the system hands it
// something, `pollsEach` times at most, which lets it take up to that many datagrams in one
// system call. A socket destroyed or newly connected by a handler is not touched again in this
// call. True when a socket raised an event.
bool PollAll(std::int32_t pollsEach);
// The handles of the listed sockets that are connected, in polling order.
std::vector<SocketHandle> ConnectedHandles();
// Whether a listed socket holds an event that its next poll raises without a datagram.
bool EventPending();

// Waits until one of the `count` handles has something to read, or `milliseconds` have passed
// (a negative value waits for ever); `ready[i]` tells which. A signal may end the wait early.
// Returns 0, or the socket error code (bsd_errors.h) when the wait failed.
std::int32_t WaitReadable(const SocketHandle* handles, std::size_t count, std::int32_t milliseconds,
                          bool* ready) noexcept;

// A socket's place in the polling, kept by SocketCore: first once it connects, gone with it.
void MoveToFront(SocketCore* socket);
void Remove(SocketCore* socket) noexcept;

}  // namespace EventLoop

}  // namespace tintcheck
