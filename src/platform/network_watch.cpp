/*
 * Holds one system network watch in mWatch: Open replaces any earlier one, TakeNews polls it,
 * WaitHandle gives what to wait on, and Close ends it.
 */
#include "platform/network_watch.h"

#include "platform/bsd_errors.h"
#include "platform/os/network_system.h"

namespace tintcheck {

NetworkWatch::~NetworkWatch() { Close(); }

std::int32_t NetworkWatch::Open() {
    Close();
    NetworkWatchHandle watch = kNoNetworkWatch;
    if (const std::int32_t error = os::OpenNetworkWatch(watch); error != 0) return SocketErrorFromBsd(error);
    mWatch = watch;
    return 0;
}

bool NetworkWatch::TakeNews() {
    if (!IsOpen()) return false;
    bool changed = false;
    if (os::TakeNetworkNews(mWatch, changed) != 0) {
        // A failed read ends the watch yet counts as a change, so the caller looks again.
        Close();
        return true;
    }
    return changed;
}

SocketHandle NetworkWatch::WaitHandle() const noexcept {
    return IsOpen() ? os::NetworkNewsHandle(mWatch) : kNoSocket;
}

void NetworkWatch::Close() noexcept {
    if (IsOpen()) os::CloseNetworkWatch(mWatch);
    mWatch = kNoNetworkWatch;
}

}  // namespace tintcheck
