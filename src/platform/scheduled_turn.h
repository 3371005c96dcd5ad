// An owner's turn of work in the reactor (the agent's, the client's following of the network):
// run when the one handle that it watches becomes readable or when its next deadline comes.
// After each turn the owner says what it waits for next, so that nothing is looked at on a pass
// where nothing is due.
#pragma once

#include <functional>
#include <optional>

#include "platform/reactor.h"

namespace tintcheck {

class ScheduledTurn {
public:
    explicit ScheduledTurn(std::function<void()> turn) : mTurn(std::move(turn)) {}

    // The handle to watch (kNoSocket for none) and the next deadline (none for none). The handle
    // stays registered while it stays the same.
    void WaitFor(SocketHandle handle, std::optional<Reactor::Clock::time_point> deadline);
    // The turn runs as soon as the reactor next serves its timers: for something seen inside a
    // handler (a socket that failed), which must not run the turn nested in it.
    void Soon();

private:
    std::function<void()> mTurn;
    SocketHandle mWatched = kNoSocket;
    Reactor::Registration mWatch;
    Reactor::Registration mTimer;
};

}  // namespace tintcheck
