// The endpoint's receive path: datagrams are appended to their sender's buffer and complete
// packets are cut out of the buffers, one per sender per pass, in first-contact order.
#include "messaging/easy_udp_socket.h"
#include "messaging/message_packet.h"

namespace tintcheck {

void EasyUDPSocket::Event_DataAvailable() {
    // Every datagram queued now is appended, in queue order, before any parsing.
    const auto now = SenderBuffers::Clock::now();
    do {
        const Ref<Datagram> datagram = UDPSocket::Read();
        if (!datagram) break;
        mBuffers.Append(datagram->Address, datagram->Data, now);
    } while (PacketsAvailable() != 0);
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
            std::int32_t consumed = 0;
            if (CheckForSingleMessage(*buffer, consumed)) consumedSomething = true;
        }
    }
}

bool EasyUDPSocket::CheckForSingleMessage(SenderBuffer& buffer, std::int32_t& consumed) {
    const std::string_view bytes = buffer.Unparsed();
    const PacketHeader header = InspectPacketStart(bytes);
    if (header.start == PacketStart::Malformed) {
        // Nothing marks where the next packet would begin, so this sender's pending bytes go.
        buffer.DiscardUnparsed();
        mBuffers.WaitForMore(buffer);
        Event_MalformedPacket(buffer.Address());
        return false;
    }
    if (header.start == PacketStart::Incomplete) {
        mBuffers.WaitForMore(buffer);
        return false;
    }

    const auto length = static_cast<std::size_t>(header.length);
    const std::int32_t command = ReadBigEndianInt32(bytes.substr(4));
    const std::string data(bytes.substr(static_cast<std::size_t>(kPacketHeaderSize), length - kPacketHeaderSize));

    const std::size_t start = buffer.BeginDelivery(length);
    try {
        Deliver(buffer.Address(), command, data);
    } catch (...) {
        buffer.AbandonDelivery(start, length);
        throw;
    }
    buffer.EndDelivery();
    consumed = header.length;
    return true;
}

}  // namespace tintcheck
