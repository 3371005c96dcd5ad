// The group endpoint: a UDP socket bound to a port and joined to the multicast addresses of
// named groups, which exchanges command-coded messages with a whole group or with one member.
//
// The contract:
// - Threads: everything runs on the thread that runs the application's event loop
//   (ConsoleApplication::DoEvents). Handlers of the events below run inside DoEvents, inside
//   Poll, or inside WaitForMessage, one after another; sending from a handler is allowed and
//   never re-enters the receive path.
// - Errors: socket failures never raise exceptions. They set LastErrorCode and raise the Error
//   event, within the failing call (Bind, Register, Unregister, a send) or during a poll (a
//   receive). A failure of the socket itself leaves the endpoint unbound (IsConnected false)
//   until the next Bind; a send that failed for its destination alone (no route, a local
//   firewall, no buffer space) leaves it bound. Operations that need a bound socket do
//   nothing without one.
// - Misuse: Read and Write, the platform socket's raw operations, raise RuntimeException.
// - Receiving: each poll takes at most one datagram. Datagrams are collected per sender
//   address and cut into packets (message_packet.h); every complete packet is delivered once,
//   in order, as ReceivedMessage, or to the WaitForMessage in progress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/sender_buffers.h"
#include "platform/udp_socket.h"

namespace tintcheck {

class EasyUDPSocket : public UDPSocket {
public:
    EasyUDPSocket();

    // The socket half.
    // Binds to `port` on all local addresses, with multicast loopback on and a time-to-live of
    // 255. A failure raises Error twice with the same code (the socket's, then Bind's own).
    virtual void Bind(std::int32_t port);
    // Joins the multicast address of `groupName`, without leaving the groups joined before; a
    // group joined already stays joined. A refused join raises Error twice and fails the socket.
    virtual void Register(const std::string& groupName);
    // Leaves the multicast address of `groupName`; the socket stays bound. A refused leave (of a
    // group never joined, say) raises Error twice and fails the socket.
    virtual void Unregister(const std::string& groupName);

    // Sending. Each message goes out at once as one datagram, on this endpoint's own port (or to
    // the port after the colon of an "address:port"); nothing is sent while unbound. A failure
    // raises Error once, within the call.
    virtual void SendMessageToGroup(const std::string& groupName, std::int32_t command, std::string_view data);
    virtual void SendMessageToIndividual(const std::string& address, std::int32_t command, std::string_view data);

    // Delivery and the wait. Runs the event loop until a message with `command` and at least one
    // data byte arrives, and returns its data with its sender in `sender`. Every other message
    // that arrives meanwhile is dropped. Returns "" (leaving `sender` alone) when unbound or
    // when a failure of the socket ends the wait. There is no time-out, and -1 cannot be waited
    // for.
    virtual std::string WaitForMessage(std::int32_t command, std::string& sender);

    // The endpoint speaks only in messages: its raw datagram read and writes refuse with a
    // RuntimeException.
    void Write(const std::string& address, std::string_view data) override;
    void Write(const Datagram& datagram) override;
    Ref<Datagram> Read(TextEncoding encoding = TextEncoding::None) override;

protected:
    // Events; each does nothing unless a subclass handles it.
    // A socket operation failed; `errorCode` is LastErrorCode (bsd_errors.h).
    virtual void Event_Error(std::int32_t errorCode) { static_cast<void>(errorCode); }
    // A message arrived while no wait was in progress: the sender's address (no port), the
    // command code and the data, unchanged.
    virtual void Event_ReceivedMessage(const std::string& from, std::int32_t command, const std::string& data) {
        static_cast<void>(from), static_cast<void>(command), static_cast<void>(data);
    }
    // A sender's pending bytes were dropped because their length field is one that no packet
    // can have.
    virtual void Event_MalformedPacket(const std::string& from) { static_cast<void>(from); }

    // Sends one message to `to`, as SendMessageToIndividual does, without reading text.
    void SendMessageTo(Ipv4Endpoint to, std::int32_t command, std::string_view data);

    // What each sender has sent that no packet has consumed yet.
    const SenderBuffers& ReceiveBuffers() const noexcept { return mBuffers; }

private:
    // The platform socket's events, handled here and not offered to subclasses.
    void Event_DataAvailable() final;
    void Event_Error() final;

    // The receive path.
    void ProcessData();
    // Cuts the packet at the head of `buffer`, if a whole one is there, and delivers it; true
    // when it did.
    bool CheckForSingleMessage(SenderBuffer& buffer);

    // Delivery.
    void Deliver(const SenderBuffer& sender, std::int32_t command, const std::string& data);
    // Raises ReceivedMessage. A subclass that takes the event for itself replaces this, and its
    // own subclasses then see only the messages that it raises again. `replyTo` is where an
    // answer goes: the sender's address on this endpoint's port; `from` is its address as text.
    virtual void RaiseReceivedMessage(Ipv4Endpoint replyTo, const std::string& from, std::int32_t command,
                                      const std::string& data);
    // Claims the message for the wait in progress when it has the awaited command code.
    bool WaitingForThisMessage(std::int32_t command, const std::string& data, const std::string& from);

    static constexpr std::int32_t kNoWait = -1;  // the wait marker's value while no wait is in progress

    SenderBuffers mBuffers;
    std::string mCommandResponse;
    std::int32_t mHashBins;
    std::string mMessageFrom;
    std::int32_t mWaitForThisCommand;
};

}  // namespace tintcheck
