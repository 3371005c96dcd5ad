// The library driven from the caller's own event loop (Boost.Asio, libuv, epoll), without
// ConsoleApplication: the caller waits until one of Handles() is readable or NextDeadline() has
// come, then calls ProcessReady() on the thread that made the sockets.
//
// The contract:
// - Threads: every handler runs inside ProcessReady, on the calling thread, one after another,
//   as inside DoEvents. An exception that leaves a handler travels out of ProcessReady.
// - Fairness: each call takes at most kBatch datagrams from each socket, on Linux in one system
//   call (recvmmsg). What is left stays in the system's buffer and its handle stays readable, so
//   the caller's loop calls again, after its other work. The events are raised one datagram at a
//   time, as DoEvents raises them.
// - Memory: the first call on a thread makes room for one batch, kBatch slots of the largest
//   datagram (4 MiB of address space, resident only where datagrams landed), kept for the thread.
// - The handle set: a handler may connect or close a socket, and the library may watch a handle
//   of its own (the network's news). ConnectionChanges() moves whenever the set may have
//   changed; a caller compares it after each ProcessReady and asks Handles() again when it moved.
// - Timers: what the library registered with its reactor (reactor.h) runs inside ProcessReady
//   once due; NextDeadline says when the next one is.
// - Stopping is the caller's: ProcessReady never sleeps and never ends the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/reactor.h"
#include "platform/system_handles.h"

namespace tintcheck::CallerLoop {

// The most datagrams that one ProcessReady takes from one socket.
inline constexpr std::int32_t kBatch = Reactor::kBatch;

// The handles of every connected socket and every handle the library watches, to wait on until
// readable; an int file descriptor on POSIX, a SOCKET on Windows.
std::vector<SocketHandle> Handles();

// A number that moves whenever a socket connects or stops being connected, or a handle is
// watched or no longer: the caller's cue to ask Handles() again.
std::uint64_t ConnectionChanges() noexcept;

// When ProcessReady must run even if no handle becomes readable: now while a socket holds an
// event that waits to be raised (a send's completion, a second failure), else the library's next
// timer, and none when it has none.
std::optional<std::chrono::steady_clock::time_point> NextDeadline();

// Takes what waits on every connected socket, kBatch datagrams from each at most, raises the
// events, serves the watched handles that are readable and the timers that are due, and returns
// without waiting. Returns whether anything was done.
bool ProcessReady();

}  // namespace tintcheck::CallerLoop
