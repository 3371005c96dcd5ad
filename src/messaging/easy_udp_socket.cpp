// The group endpoint, in the order of its header: the socket half, sending, the receive path,
// delivery and the wait.
#include "messaging/easy_udp_socket.h"

#include "messaging/group_address.h"
#include "messaging/message_packet.h"
#include "platform/console_application.h"

namespace tintcheck {

namespace {
constexpr std::int32_t kGroupTimeToLive = 255;
constexpr std::int32_t kWaitSliceMilliseconds = 10;
}  // namespace

// --- the socket half ---

EasyUDPSocket::EasyUDPSocket() : mHashBins(kGroupHashBins), mWaitForThisCommand(kNoWait) {}

void EasyUDPSocket::Bind(std::int32_t port) {
    SetPort(port);
    Connect();
    if (LastErrorCode() != 0) Event_Error(LastErrorCode());
    SetSendToSelf(true);
    SetRouterHops(kGroupTimeToLive);
}

void EasyUDPSocket::Register(const std::string& groupName) {
    if (!IsConnected()) return;
    if (!JoinMulticastGroup(HashGroupNameToIP(groupName, mHashBins))) Event_Error(LastErrorCode());
}

void EasyUDPSocket::Unregister(const std::string& groupName) {
    if (!IsConnected()) return;
    LeaveMulticastGroup(HashGroupNameToIP(groupName, mHashBins));
    // A refused leave fails the socket. LastErrorCode alone cannot tell: an earlier send to one
    // unreachable member leaves its code there while the socket goes on.
    if (!IsConnected()) Event_Error(LastErrorCode());
}

void EasyUDPSocket::Event_Error() { Event_Error(LastErrorCode()); }

void EasyUDPSocket::Write(const std::string&, std::string_view) {
    throw RuntimeException("You cannot call Write on an EasyUDPSocket directly.");
}

void EasyUDPSocket::Write(const Datagram&) {
    throw RuntimeException("You cannot call Write on an EasyUDPSocket directly.");
}

Ref<Datagram> EasyUDPSocket::Read(TextEncoding) {
    throw RuntimeException("You cannot call Read on an EasyUDPSocket directly.");
}

// --- sending ---

void EasyUDPSocket::SendMessageToGroup(const std::string& groupName, std::int32_t command, std::string_view data) {
    if (!IsConnected()) return;
    const MemoryBlock packet = CreatePacket(command, data);
    UDPSocket::Write(HashGroupNameToIP(groupName, mHashBins), packet.Bytes());
}

void EasyUDPSocket::SendMessageToIndividual(const std::string& address, std::int32_t command, std::string_view data) {
    if (!IsConnected()) return;
    const MemoryBlock packet = CreatePacket(command, data);
    UDPSocket::Write(address, packet.Bytes());
}

void EasyUDPSocket::SendMessageTo(Ipv4Endpoint to, std::int32_t command, std::string_view data) {
    if (!IsConnected()) return;
    const MemoryBlock packet = CreatePacket(command, data);
    SendTo(to, packet.Bytes());
}

// --- the receive path: datagrams are appended to their sender's buffer, and complete packets
// are cut out of the buffers, one per sender per pass, in first-contact order ---

void EasyUDPSocket::Event_DataAvailable() {
    // Every datagram queued now is appended, in queue order, before any parsing.
    const auto now = SenderBuffers::Clock::now();
    QueuedDatagram datagram;
    while (TakeQueued(datagram)) mBuffers.Append(datagram.from.address, datagram.data, now);
    ProcessData();
}

void EasyUDPSocket::ProcessData() {
    // A handler may run the event loop and so parse again from inside a delivery; each buffer's
    // cursor makes sure that every byte is handed out once, in order.
    bool consumedSomething = true;
    while (consumedSomething) {
        consumedSomething = false;
        // A pass visits the senders known when it began, in first-contact order, and only those
        // whose bytes may hold a complete packet.
        const std::uint64_t before = mBuffers.NextFirstContact();
        std::uint64_t from = 0;
        while (SenderBuffer* buffer = mBuffers.NextToParse(from, before)) {
            from = buffer->FirstContact() + 1;
            if (CheckForSingleMessage(*buffer)) consumedSomething = true;
        }
    }
}

bool EasyUDPSocket::CheckForSingleMessage(SenderBuffer& buffer) {
    const PacketHead head = ReadPacketHead(buffer.Unparsed());
    if (head.start == PacketStart::Malformed) {
        // Nothing marks where the next packet would begin, so this sender's pending bytes go.
        mBuffers.DiscardUnparsed(buffer);
        Event_MalformedPacket(buffer.AddressText());
        return false;
    }
    if (head.start == PacketStart::Incomplete) {
        mBuffers.WaitForMore(buffer);
        return false;
    }

    // Copied out before delivery: a handler that runs the event loop may append to the buffer.
    const std::string data(head.data);
    SenderBuffers::Delivery delivery = mBuffers.BeginDelivery(buffer, static_cast<std::size_t>(head.length));
    Deliver(buffer, head.command, data);
    delivery.Delivered();
    return true;
}

// --- delivery and the wait ---

void EasyUDPSocket::Deliver(const SenderBuffer& sender, std::int32_t command, const std::string& data) {
    if (WaitingForThisMessage(command, data, sender.AddressText())) return;
    if (mWaitForThisCommand != kNoWait) return;  // a wait drops every other message
    RaiseReceivedMessage({sender.Address(), static_cast<std::uint16_t>(Port())}, sender.AddressText(), command, data);
}

void EasyUDPSocket::RaiseReceivedMessage(Ipv4Endpoint, const std::string& from, std::int32_t command,
                                         const std::string& data) {
    Event_ReceivedMessage(from, command, data);
}

bool EasyUDPSocket::WaitingForThisMessage(std::int32_t command, const std::string& data, const std::string& from) {
    if (mWaitForThisCommand == kNoWait || mWaitForThisCommand != command) return false;
    mCommandResponse = data;
    mMessageFrom = from;
    return true;
}

std::string EasyUDPSocket::WaitForMessage(std::int32_t command, std::string& sender) {
    const Ref<ConsoleApplication> application = ConsoleApplication::Current();
    if (!IsConnected()) return {};
    mWaitForThisCommand = command;
    mCommandResponse.clear();
    mMessageFrom.clear();
    // However the wait ends, an exception from a handler included, the endpoint is idle again:
    // a wait left standing would drop every later message.
    struct EndWait {
        std::int32_t& marker;
        ~EndWait() { marker = kNoWait; }
    } endWait{mWaitForThisCommand};
    // A wait started by a handler during delivery finds the packets behind the one being
    // delivered still in their buffers; they are parsed now, not only when a datagram arrives.
    ProcessData();
    while (mCommandResponse.empty()) {
        Poll();
        if (!IsConnected()) return {};  // a failure of the socket ends the wait; one of a send does not
        application->DoEvents(kWaitSliceMilliseconds);
    }
    sender = mMessageFrom;
    return mCommandResponse;
}

}  // namespace tintcheck
