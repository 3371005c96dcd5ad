#include "platform/socket_core.h"

#include "platform/socket_poll_list.h"

namespace tintcheck {

SocketCore::~SocketCore() {
    CloseHandle();
    SocketPollList::Remove(this);
}

void SocketCore::CloseHandle() noexcept {
    if (mHandle != os::kNoSocket) os::CloseSocket(mHandle);
    mHandle = os::kNoSocket;
}

void SocketCore::Close() {
    CloseHandle();
    mIsConnected = false;
}

void SocketCore::Poll() {
    if (mIsConnected) ReceiveOnce();
    Notify();
}

void SocketCore::Fail(std::int32_t code, Failure failure) {
    RecordFailure(code, failure);
    Notify();
}

void SocketCore::RecordFailure(std::int32_t code, Failure failure) noexcept {
    // A failure of the socket still waiting to be raised is not hidden behind one of a send.
    if (mErrorPending && mRecordedFailure == Failure::OfSocket && failure == Failure::OfOneSend) return;
    mRecordedError = code;
    mRecordedFailure = failure;
    mErrorPending = true;
}

void SocketCore::BeginConnect() {
    mLastErrorCode = 0;
    mErrorPending = false;
    Close();
    SocketPollList::MoveToFront(this);
}

void SocketCore::BecomeConnected(os::SocketHandle handle) noexcept {
    mHandle = handle;
    mIsConnected = true;
}

namespace {
std::uint64_t gEventsRaised = 0;
}  // namespace

std::uint64_t SocketCore::EventsRaised() noexcept { return gEventsRaised; }

void SocketCore::Notify() {
    if (mDataAvailablePending) {
        mDataAvailablePending = false;
        ++gEventsRaised;
        Event_DataAvailable();
    } else if (mErrorPending) {
        mErrorPending = false;
        mLastErrorCode = mRecordedError;
        if (mRecordedFailure == Failure::OfSocket) mIsConnected = false;
        ++gEventsRaised;
        Event_Error();
    } else if (mSendCompletePending) {
        mSendCompletePending = false;
        ++gEventsRaised;
        Event_SendComplete(false);
    }
}

}  // namespace tintcheck
