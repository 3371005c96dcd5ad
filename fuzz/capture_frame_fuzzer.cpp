// Fuzzes the capture's frame reader. The input's first byte is how the frame came (a PACKET_
// type), the rest the packet. Nothing may be read past the packet's end, and a datagram that
// the reader takes must be what the packet's own fields say, within the packet.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "os/capture.h"
#include "platform/ipv4_text.h"

namespace {

constexpr std::uint16_t kPort = 9090;

std::uint32_t Word(std::string_view packet, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(packet[at])) << 8 |
           static_cast<unsigned char>(packet[at + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned frameType = data[0] % 8;
    // The fuzzer's own copy, of the exact size: a read past it is the sanitizer's to see.
    const std::string_view packet(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto datagram = tintcheck::tool::ReadCapturedPacket(packet, frameType, kPort);
    if (!datagram) return 0;
    const std::size_t header = (static_cast<unsigned char>(packet[0]) & 0xFu) * 4u;
    const std::size_t end = header + 8 + datagram->payload.size();
    if (frameType > 2 || (static_cast<unsigned char>(packet[0]) >> 4) != 4 || header < 20) std::abort();
    if (end > Word(packet, 2) || Word(packet, 2) > packet.size()) std::abort();
    if (Word(packet, header + 2) != kPort || Word(packet, header + 4) != end - header) std::abort();
    if (datagram->payload != packet.substr(header + 8, datagram->payload.size())) std::abort();
    if (datagram->sourcePort != static_cast<std::int32_t>(Word(packet, header))) std::abort();
    if (datagram->destination != (Word(packet, 16) << 16 | Word(packet, 18))) std::abort();
    if (datagram->source != tintcheck::FormatDottedDecimal(Word(packet, 12) << 16 | Word(packet, 14))) std::abort();
    return 0;
}
