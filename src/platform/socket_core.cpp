/*
 * Keeps a socket's connected state and pending events and hands them to the reactor. Connecting
 * puts the socket first among the reactor's sources. Each poll receives at most once, then raises
 * one pending event. Every change of the connected state bumps the reactor's handle count, so its
 * loops gather their handles again.
 */
#include "platform/socket_core.h"

#include "platform/os/socket_system.h"

namespace tintcheck {

SocketCore::~SocketCore() {
    CloseHandle();
    // Once removed, the reactor's Listed check skips this source for the rest of a turn.
    Reactor::Current().Remove(this);
}

void SocketCore::CloseHandle() noexcept {
    if (mHandle != kNoSocket) os::CloseSocket(mHandle);
    mHandle = kNoSocket;
}

void SocketCore::Close() {
    CloseHandle();
    SetConnected(false);
}

bool SocketCore::Poll(std::int32_t readAhead) { return PollOnce(readAhead).received; }

DeliverySource::Polled SocketCore::PollOnce(std::int32_t readAhead) {
    Polled polled;
    // An unconnected socket skips receiving but can still raise a pending event, such as its last
    // Error.
    polled.received = mIsConnected && ReceiveOnce(readAhead);
    polled.raised = Notify();
    return polled;
}

void SocketCore::Fail(std::int32_t code, FailureScope scope) {
    RecordFailure(code, scope);
    Notify();
}

void SocketCore::RecordFailure(std::int32_t code, FailureScope scope) noexcept {
    // A failure of the socket still waiting to be raised is not hidden behind one of a send.
    if (mErrorPending && mRecordedScope == FailureScope::OfSocket && scope == FailureScope::OfOneSend) return;
    mRecordedError = code;
    mRecordedScope = scope;
    mErrorPending = true;
}

void SocketCore::BeginConnect() {
    mLastErrorCode = 0;
    mErrorPending = false;
    Close();
    Reactor::Current().MoveToFront(this);
}

void SocketCore::BecomeConnected(SocketHandle handle) noexcept {
    mHandle = handle;
    SetConnected(true);
}

void SocketCore::SetConnected(bool connected) noexcept {
    if (mIsConnected != connected) Reactor::Current().SourceHandleChanged();
    mIsConnected = connected;
}

// Priority is data, then error, then send complete, with one per call.
bool SocketCore::Notify() {
    if (mDataAvailablePending) {
        mDataAvailablePending = false;
        Event_DataAvailable();
    } else if (mErrorPending) {
        mErrorPending = false;
        mLastErrorCode = mRecordedError;
        // Only a failure of the whole socket disconnects it, and this happens before Error runs,
        // so the handler sees it unconnected.
        if (mRecordedScope == FailureScope::OfSocket) SetConnected(false);
        Event_Error();
    } else if (mSendCompletePending) {
        mSendCompletePending = false;
        Event_SendComplete(false);
    } else {
        return false;
    }
    return true;
}

}  // namespace tintcheck
