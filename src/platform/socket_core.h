// The part of a platform socket that does not depend on its protocol: the local port, the
// connected state and last error, the events and the order in which they are raised, and the
// place of the socket among the reactor's sources.
#pragma once

#include <cstdint>

#include "platform/object.h"
#include "platform/reactor.h"
#include "platform/system_handles.h"

namespace tintcheck {

class SocketCore : public Object, public DeliverySource {
public:
    ~SocketCore() override;

    std::int32_t Port() const noexcept { return mPort; }
    // Takes effect at the next Connect.
    void SetPort(std::int32_t port) noexcept { mPort = port; }

    bool IsConnected() const noexcept { return mIsConnected; }
    // The system's handle of the socket, for waiting on it beside other handles; kNoSocket
    // while not bound.
    SocketHandle NativeHandle() const noexcept { return mHandle; }
    std::int32_t LastErrorCode() const noexcept { return mLastErrorCode; }

    virtual void Close();
    // Services the socket once now: receives at most one datagram, then raises at most one
    // pending event. True when the system handed something over (a datagram, or a failure): more
    // may be waiting. `readAhead`: how many polls in a row the caller makes at most, this one
    // included; the socket may take that many datagrams from the system at once and hold the
    // rest for the polls that follow, so the events are raised as one poll at a time raises them.
    virtual bool Poll(std::int32_t readAhead = 1);
    // Whether an event waits to be raised by the next Poll without anything to receive.
    bool HasPendingEvent() const noexcept { return mDataAvailablePending || mErrorPending || mSendCompletePending; }
    virtual void Purge() {}
    virtual void Connect() = 0;

    // As the reactor sees the socket.
    Polled PollOnce(std::int32_t readAhead) final;
    SocketHandle ReadableHandle() const noexcept final { return mIsConnected ? mHandle : kNoSocket; }
    bool EventWaiting() const noexcept final { return HasPendingEvent(); }
    std::shared_ptr<const void> KeepAlive() const final { return weak_from_this().lock(); }

protected:
    SocketCore() = default;

    // Events; each does nothing unless a subclass handles it.
    virtual void Event_DataAvailable() {}
    virtual void Event_Error() {}
    virtual void Event_SendComplete(bool userAborted) { static_cast<void>(userAborted); }

    // A failure's scope: what it leaves of the socket.
    enum class FailureScope {
        OfSocket,  // the socket cannot go on: raising Error leaves it unconnected
        OfOneSend, // only that send failed (its destination, or a passing condition): it stays
    };

    // The failure path: records `code`, marks Error pending and raises the first pending event
    // before returning.
    void Fail(std::int32_t code, FailureScope scope = FailureScope::OfSocket);
    // Records a failure seen during a poll, whose own notification step raises it.
    void RecordFailure(std::int32_t code, FailureScope scope = FailureScope::OfSocket) noexcept;
    void MarkDataAvailable() noexcept { mDataAvailablePending = true; }
    void MarkSendComplete() noexcept { mSendCompletePending = true; }

    // Connect's first steps: clears the last error, closes an open socket and puts this socket
    // at the head of the reactor's sources.
    void BeginConnect();
    // The bind succeeded: the socket now holds `handle` and is connected.
    void BecomeConnected(SocketHandle handle) noexcept;
    SocketHandle Handle() const noexcept { return mHandle; }

    // Takes at most one datagram from the system, or from those held since a poll that read
    // ahead; true when it handed something over. `readAhead` as in Poll.
    virtual bool ReceiveOnce(std::int32_t readAhead) {
        static_cast<void>(readAhead);
        return false;
    }

private:
    // Raises the first pending event; true when it raised one.
    bool Notify();
    void CloseHandle() noexcept;
    void SetConnected(bool connected) noexcept;

    SocketHandle mHandle = kNoSocket;
    std::int32_t mPort = 0;
    bool mIsConnected = false;
    std::int32_t mLastErrorCode = 0;
    std::int32_t mRecordedError = 0;
    FailureScope mRecordedScope = FailureScope::OfSocket;
    bool mDataAvailablePending = false;
    bool mErrorPending = false;
    bool mSendCompletePending = false;
};

}  // namespace tintcheck
