// The capture's two sieves on their own: the kernel filter and the reader that takes a datagram
// out of what it let through. In the test bed the bridge drops malformed frames before any host
// sees them, so only here does each check meet a frame that no other check refuses.
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "os/capture.h"

namespace tintcheck::tool {
namespace {

constexpr std::uint16_t kPort = 9090;
const std::string kJoin("\0\0\0\x08\xff\xff\xff\x9b", 8);

// An IPv4 packet carrying a UDP datagram, well formed unless told otherwise.
struct Packet {
    unsigned version = 4;
    unsigned headerWords = 5;
    std::optional<unsigned> totalLength;  // the header and the datagram, unless told
    unsigned fragment = 0;                // the flags and the fragment offset
    unsigned protocol = 17;
    bool brokenChecksum = false;
    std::uint32_t source = 0xC6120063;       // 198.18.0.99
    std::uint32_t destination = 0xE5EB8DCE;  // 229.235.141.206, the group
    unsigned sourcePort = 40000;
    unsigned destinationPort = kPort;
    std::optional<unsigned> udpLength;  // the UDP header and the payload, unless told
    std::string payload = kJoin;
    std::string padding;  // the link's, after the packet
    std::size_t cutTo = std::string::npos;

    std::string Bytes() const {
        const std::size_t header = headerWords * 4;
        const std::size_t datagram = 8 + payload.size();
        std::string bytes(std::max<std::size_t>(20, header + datagram), '\0');
        const auto put16 = [&](std::size_t at, unsigned value) {
            bytes[at] = static_cast<char>(value >> 8 & 0xFF);
            bytes[at + 1] = static_cast<char>(value & 0xFF);
        };
        const auto put32 = [&](std::size_t at, std::uint32_t value) {
            put16(at, value >> 16);
            put16(at + 2, value & 0xFFFF);
        };
        bytes[0] = static_cast<char>(version << 4 | headerWords);
        put16(2, totalLength.value_or(static_cast<unsigned>(header + datagram)));
        put16(4, 0x1234);
        put16(6, fragment);
        bytes[8] = 64;
        bytes[9] = static_cast<char>(protocol);
        put32(12, source);
        put32(16, destination);
        for (std::size_t at = 20; at < header; ++at) bytes[at] = 1;  // options: no-operation
        // A header shorter than 20 bytes puts the datagram over the addresses' end.
        put16(header, sourcePort);
        put16(header + 2, destinationPort);
        put16(header + 4, udpLength.value_or(static_cast<unsigned>(datagram)));
        bytes.replace(header + 8, payload.size(), payload);
        std::uint32_t sum = 0;
        for (std::size_t at = 0; at < header; at += 2) {
            sum += static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 8 |
                   static_cast<unsigned char>(bytes[at + 1]);
        }
        while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
        put16(10, (~sum & 0xFFFF) ^ (brokenChecksum ? 0x0100 : 0));
        return (bytes + padding).substr(0, cutTo);
    }
};

Packet With(void (*change)(Packet&)) {
    Packet packet;
    change(packet);
    return packet;
}

struct Frame {
    const char* name;
    Packet packet;
    unsigned frameType;
    bool filterPasses;
    bool readerTakes;
    std::string payload;  // what the reader takes of it
};

std::ostream& operator<<(std::ostream& out, const Frame& frame) { return out << frame.name; }

// Each frame that the reader refuses is refused by one check alone, named in the comment: every
// other check, and the order of the checks, would let it through.
const Frame kFrames[] = {
    {"WholeDatagramToThePort", Packet{}, PACKET_HOST, true, true, kJoin},
    {"ToTheGroup", Packet{}, PACKET_MULTICAST, true, true, kJoin},
    {"Broadcast", Packet{}, PACKET_BROADCAST, true, true, kJoin},
    {"WithLinkPaddingAfterIt", With([](Packet& p) { p.padding = std::string(6, '\0'); }), PACKET_HOST, true, true,
     kJoin},
    {"WithOptionsInItsHeader", With([](Packet& p) { p.headerWords = 6; }), PACKET_HOST, true, true, kJoin},
    {"DoNotFragment", With([](Packet& p) { p.fragment = 0x4000; }), PACKET_HOST, true, true, kJoin},
    {"UdpLengthShortOfThePacket", With([](Packet& p) { p.udpLength = 12; }), PACKET_HOST, true, true,
     kJoin.substr(0, 4)},
    // The frame's type: the kernel filter refuses these too, but a socket pair cannot show it.
    {"ForAnotherHost", Packet{}, PACKET_OTHERHOST, true, false, ""},
    {"SentByThisMachine", Packet{}, PACKET_OUTGOING, true, false, ""},
    // The packet's size. Without the check the reader would read the total length past the end
    // of the first: the sanitizers' build sees that read, and the fuzzer (a plain build reads
    // whatever lies there, and may let another check refuse it).
    {"ThreeBytesOfAHeader", With([](Packet& p) { p.cutTo = 3; }), PACKET_HOST, false, false, ""},
    {"Empty", With([](Packet& p) { p.cutTo = 0; }), PACKET_HOST, false, false, ""},
    {"ShorterThanAHeader", With([](Packet& p) { p.cutTo = 19; }), PACKET_HOST, false, false, ""},
    // The version.
    {"IPv6", With([](Packet& p) { p.version = 6; }), PACKET_HOST, true, false, ""},
    // The header's length.
    {"HeaderOf16Bytes", With([](Packet& p) { p.headerWords = 4; }), PACKET_HOST, false, false, ""},
    // The total length against the header's.
    {"TotalLengthShorterThanTheHeader", With([](Packet& p) { p.totalLength = 19; }), PACKET_HOST, true, false, ""},
    // The total length against the frame's.
    {"TotalLengthPastTheFrame", With([](Packet& p) { p.totalLength = 40; }), PACKET_HOST, true, false, ""},
    // The protocol.
    {"Tcp", With([](Packet& p) { p.protocol = 6; }), PACKET_HOST, false, false, ""},
    // Fragments: the first, whose lengths fit as a whole datagram's would, and a later one,
    // whose bytes read as a UDP header.
    {"FirstFragment", With([](Packet& p) { p.fragment = 0x2000; }), PACKET_HOST, false, false, ""},
    {"LaterFragment", With([](Packet& p) { p.fragment = 0x0010; }), PACKET_HOST, false, false, ""},
    // The header's checksum.
    {"BrokenChecksum", With([](Packet& p) { p.brokenChecksum = true; }), PACKET_HOST, true, false, ""},
    // The UDP length, below its own header and past the packet.
    {"UdpLengthBelowItsHeader", With([](Packet& p) { p.udpLength = 7; }), PACKET_HOST, true, false, ""},
    {"UdpLengthPastThePacket", With([](Packet& p) { p.udpLength = 17; }), PACKET_HOST, true, false, ""},
    // The port.
    {"AnotherPort", With([](Packet& p) { p.destinationPort = kPort + 1; }), PACKET_HOST, false, false, ""},
};

class CapturedFrame : public ::testing::TestWithParam<Frame> {};

TEST_P(CapturedFrame, TheReaderTakesWhatTheHostsIpStackWould) {
    const std::string bytes = GetParam().packet.Bytes();
    // On the heap at its exact size, so that the sanitizers see any read past its end.
    const auto exact = std::make_unique<char[]>(bytes.size());
    bytes.copy(exact.get(), bytes.size());
    const auto datagram = ReadCapturedPacket(std::string_view(exact.get(), bytes.size()), GetParam().frameType, kPort);
    ASSERT_EQ(datagram.has_value(), GetParam().readerTakes);
    if (!datagram) return;
    EXPECT_EQ(datagram->source, "198.18.0.99");
    EXPECT_EQ(datagram->sourcePort, 40000);
    EXPECT_EQ(datagram->destination, 0xE5EB8DCEu);
    EXPECT_EQ(datagram->payload, GetParam().payload);
}

// The kernel runs the filter on every datagram that reaches a socket it is put on, a socket
// pair's too: what passes arrives, the rest is dropped in the send.
TEST_P(CapturedFrame, TheKernelFilterPassesItOnOrNot) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(AttachCaptureFilter(pair[1], kPort), 0);
    const std::string bytes = GetParam().packet.Bytes();
    EXPECT_EQ(send(pair[0], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    std::string received(bytes.size() + 1, '\0');
    const ssize_t length = recv(pair[1], received.data(), received.size(), MSG_DONTWAIT);
    EXPECT_EQ(length >= 0, GetParam().filterPasses);
    if (length >= 0) {
        EXPECT_EQ(received.substr(0, static_cast<std::size_t>(length)), bytes);
    }
    close(pair[0]);
    close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Frames, CapturedFrame, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<Frame>& frame) { return std::string(frame.param.name); });

}  // namespace
}  // namespace tintcheck::tool
