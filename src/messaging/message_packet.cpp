/*
 * Builds and reads the big-endian packets of message_packet.h: CreatePacket writes a header and
 * the data, and ReadPacketHead sorts the bytes at a buffer's start into incomplete, complete or
 * malformed.
 */
#include "messaging/message_packet.h"

namespace tintcheck {

MemoryBlock CreatePacket(std::int32_t command, std::string_view data) {
    MemoryBlock packet(static_cast<std::size_t>(kPacketHeaderSize) + data.size());
    packet.LittleEndian = false;
    // The length field counts the header too, so 5 data bytes give a length of 13.
    packet.SetLong(0, static_cast<std::int32_t>(packet.Size()));
    packet.SetLong(4, command);
    packet.SetStringValue(static_cast<std::size_t>(kPacketHeaderSize), data);
    return packet;
}

PacketHead ReadPacketHead(std::string_view bytes) noexcept {
    if (bytes.size() < 4) return {PacketStart::Incomplete, 0, 0, {}};
    const std::int32_t length = ReadBigEndianInt32(bytes);
    // This check comes before the size test, so a bad length is reported as soon as its four bytes
    // are there, even when few bytes follow it.
    if (length < kPacketHeaderSize || length > kLargestPacket) return {PacketStart::Malformed, length, 0, {}};
    if (bytes.size() < static_cast<std::size_t>(length)) return {PacketStart::Incomplete, length, 0, {}};
    const auto size = static_cast<std::size_t>(length);
    const auto headerSize = static_cast<std::size_t>(kPacketHeaderSize);
    return {PacketStart::Complete, length, ReadBigEndianInt32(bytes.substr(4)),
            bytes.substr(headerSize, size - headerSize)};
}

}  // namespace tintcheck
