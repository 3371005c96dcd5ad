#include "platform/socket_core.h"

#include "platform/event_loop.h"
#include "platform/os/socket_system.h"

namespace tintcheck {

SocketCore::~SocketCore() {
    CloseHandle();
    EventLoop::Remove(this);
}

void SocketCore::CloseHandle() noexcept {
    if (mHandle != kNoSocket) os::CloseSocket(mHandle);
    mHandle = kNoSocket;
}

void SocketCore::Close() {
    CloseHandle();
    SetConnected(false);
}

bool SocketCore::Poll(std::int32_t readAhead) {
    const bool received = mIsConnected && ReceiveOnce(readAhead);
    Notify();
    return received;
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
    EventLoop::MoveToFront(this);
}

void SocketCore::BecomeConnected(SocketHandle handle) noexcept {
    mHandle = handle;
    SetConnected(true);
}

namespace {
std::uint64_t gEventsRaised = 0;
std::uint64_t gConnectionChanges = 0;
}  // namespace

std::uint64_t SocketCore::EventsRaised() noexcept { return gEventsRaised; }

std::uint64_t SocketCore::ConnectionChanges() noexcept { return gConnectionChanges; }

void SocketCore::SetConnected(bool connected) noexcept {
    if (mIsConnected != connected) ++gConnectionChanges;
    mIsConnected = connected;
}

void SocketCore::Notify() {
    if (mDataAvailablePending) {
        mDataAvailablePending = false;
        ++gEventsRaised;
        Event_DataAvailable();
    } else if (mErrorPending) {
        mErrorPending = false;
        mLastErrorCode = mRecordedError;
        if (mRecordedFailure == Failure::OfSocket) SetConnected(false);
        ++gEventsRaised;
        Event_Error();
    } else if (mSendCompletePending) {
        mSendCompletePending = false;
        ++gEventsRaised;
        Event_SendComplete(false);
    }
}

}  // namespace tintcheck
