/*
 * Keeps at most one watch and one timer in the reactor, both running the owner's turn. WaitFor
 * swaps them after each turn, and Soon arms a timer that is already due.
 */
#include "platform/scheduled_turn.h"

namespace tintcheck {

void ScheduledTurn::WaitFor(SocketHandle handle, std::optional<Reactor::Clock::time_point> deadline) {
    Reactor& reactor = Reactor::Current();
    // The watch is made again when the handle differs, or when the same handle's watch is no
    // longer held by the reactor.
    if (handle != mWatched || (handle != kNoSocket && !mWatch.Active())) {
        mWatch.Cancel();
        mWatched = handle;
        if (handle != kNoSocket) mWatch = reactor.Watch(handle, [this] { mTurn(); });
    }
    mTimer.Cancel();
    if (deadline) mTimer = reactor.At(*deadline, [this] { mTurn(); });
}

void ScheduledTurn::Soon() {
    mTimer.Cancel();
    mTimer = Reactor::Current().At(Reactor::Clock::now(), [this] { mTurn(); });
}

}  // namespace tintcheck
