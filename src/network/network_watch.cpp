/*
 * Owns one system watch handle. It is closed on reopen, on failed reads and on destruction, and
 * the system's errors become socket error codes.
 */
#include "network/network_watch.h"

#include "platform/bsd_errors.h"
#include "platform/os/network_system.h"

namespace tintcheck {

NetworkWatch::~NetworkWatch() { Close(); }

std::int32_t NetworkWatch::Open() {
    // Closing first lets Open serve as a reopen without leaking the old handle.
    Close();
    mClosingError = 0;
    NetworkWatchHandle watch = kNoNetworkWatch;
    if (const std::int32_t error = os::OpenNetworkWatch(watch); error != 0) return SocketErrorFromBsd(error);
    mWatch = watch;
    return 0;
}

bool NetworkWatch::TakeNews(NetworkNews* news) {
    if (!IsOpen()) return false;
    NetworkNews taken;
    // A failed read closes the watch but keeps its error in ClosingError, which NetworkFollower
    // uses to reopen at once.
    if (const std::int32_t error = os::TakeNetworkNews(mWatch, taken); error != 0) {
        Close();
        mClosingError = SocketErrorFromBsd(error);
        taken.AddEvery();  // anything may have changed unseen
    }
    if (news != nullptr) news->Add(taken);
    return taken.changed;
}

SocketHandle NetworkWatch::WaitHandle() const noexcept {
    return IsOpen() ? os::NetworkNewsHandle(mWatch) : kNoSocket;
}

void NetworkWatch::Close() noexcept {
    if (IsOpen()) os::CloseNetworkWatch(mWatch);
    mWatch = kNoNetworkWatch;
}

}  // namespace tintcheck
