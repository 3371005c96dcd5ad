// Capture mode on Linux: a packet socket with a kernel filter. It links into the static client
// with nothing beside it, where libpcap would bring its own dependencies; the filter is five
// tests, which a classic BPF program states as plainly as a pcap expression.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

#include "os/capture.h"
#include "platform/ipv4_text.h"

namespace tintcheck::tool {

namespace {

constexpr std::size_t kLargestFrame = 65536;

class PacketSocketCapture : public GroupCapture {
public:
    PacketSocketCapture(int fd, std::uint16_t port) : mFd(fd), mPort(port) {}
    ~PacketSocketCapture() override { close(mFd); }

    SocketHandle Handle() const override { return mFd; }

    std::vector<CapturedDatagram> TakeWaiting(std::size_t most) override {
        std::vector<CapturedDatagram> taken;
        for (std::size_t frames = 0; frames < most; ++frames) {
            sockaddr_ll link{};
            socklen_t linkLength = sizeof link;
            const ssize_t length = recvfrom(mFd, mFrame.data(), mFrame.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&link), &linkLength);
            if (length < 0) break;
            const std::string_view packet(mFrame.data(), static_cast<std::size_t>(length));
            if (auto datagram = ReadCapturedPacket(packet, link.sll_pkttype, mPort)) taken.push_back(std::move(*datagram));
        }
        return taken;
    }

private:
    int mFd;
    std::uint16_t mPort;
    std::string mFrame = std::string(kLargestFrame, '\0');
};

// The one's complement sum of the header's 16-bit words, folded: 0xFFFF when its checksum holds.
std::uint32_t HeaderSum(std::string_view header) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 1 < header.size(); at += 2) {
        sum += static_cast<std::uint32_t>(static_cast<unsigned char>(header[at])) << 8 |
               static_cast<unsigned char>(header[at + 1]);
    }
    while (sum > 0xFFFFu) sum = (sum & 0xFFFFu) + (sum >> 16);
    return sum;
}

}  // namespace

std::optional<CapturedDatagram> ReadCapturedPacket(std::string_view packet, unsigned frameType, std::uint16_t port) {
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(packet[at]));
    };
    const auto word = [&](std::size_t at) { return byte(at) << 8 | byte(at + 1); };
    // Only frames for this machine: not what it sends, nor its own multicast looped back to it,
    // nor frames for other hosts, which a promiscuous interface shows.
    if (frameType > PACKET_MULTICAST) return std::nullopt;
    // One check a line, each with a frame of its own in tests/unit/capture_frame_test.cpp.
    if (packet.size() < 20) return std::nullopt;  // nothing below may be read past the end
    if ((byte(0) >> 4) != 4) return std::nullopt;
    const std::size_t headerLength = (byte(0) & 0xFu) * 4u;
    const std::size_t totalLength = word(2);  // what follows it is link padding
    if (headerLength < 20) return std::nullopt;
    if (totalLength < headerLength + 8) return std::nullopt;
    if (totalLength > packet.size()) return std::nullopt;
    if (byte(9) != IPPROTO_UDP) return std::nullopt;
    // A fragment carries no whole datagram: the first has "more fragments" set, the others an offset.
    if ((word(6) & 0x3FFFu) != 0) return std::nullopt;
    if (HeaderSum(packet.substr(0, headerLength)) != 0xFFFFu) return std::nullopt;
    const std::size_t udpLength = word(headerLength + 4);
    if (udpLength < 8) return std::nullopt;
    if (udpLength > totalLength - headerLength) return std::nullopt;
    if (word(headerLength + 2) != port) return std::nullopt;
    const auto address = [&](std::size_t at) { return word(at) << 16 | word(at + 2); };
    return CapturedDatagram{FormatDottedDecimal(address(12)), static_cast<std::int32_t>(word(headerLength)),
                            address(16), std::string(packet.substr(headerLength + 8, udpLength - 8))};
}

int AttachCaptureFilter(int socket, std::uint16_t port) {
    // What the host's IP stack would take, as far as a filter tells it cheaply: a frame for this
    // machine (not for another host, as a promiscuous interface shows them, nor one it sends),
    // UDP, not fragmented (a fragment carries no whole datagram), a header of at least 20 bytes,
    // and the destination port; the reader checks the rest:
    // ld pkttype; jgt 2; ldb [9]; jeq 17; ldh [6]; jset 0x3fff; ldb [0]; and 0xf; jge 5;
    // ldxb 4*([0]&0xf); ldh [x+2]; jeq port.
    sock_filter program[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)},
        {BPF_JMP | BPF_JGT | BPF_K, 11, 0, PACKET_MULTICAST},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 9},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 9, IPPROTO_UDP},
        {BPF_LD | BPF_H | BPF_ABS, 0, 0, 6},
        {BPF_JMP | BPF_JSET | BPF_K, 7, 0, 0x3fff},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 0},
        {BPF_ALU | BPF_AND | BPF_K, 0, 0, 0xf},
        {BPF_JMP | BPF_JGE | BPF_K, 0, 4, 5},
        {BPF_LDX | BPF_B | BPF_MSH, 0, 0, 0},
        {BPF_LD | BPF_H | BPF_IND, 0, 0, 2},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, port},
        {BPF_RET | BPF_K, 0, 0, kLargestFrame},
        {BPF_RET | BPF_K, 0, 0, 0},
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0 ? 0 : errno;
}

std::unique_ptr<GroupCapture> OpenGroupCapture(std::uint16_t port, int receiveBuffer, std::string& error,
                                               bool& notPermitted) {
    notPermitted = false;
    // Made for no protocol, so that nothing arrives before the filter is in place.
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        notPermitted = errno == EPERM || errno == EACCES;
        error = std::strerror(errno);
        return nullptr;
    }
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    link.sll_ifindex = 0;  // every interface
    if (const int refused = AttachCaptureFilter(fd, port); refused != 0) {
        error = std::strerror(refused);
        close(fd);
        return nullptr;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        error = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    int size = receiveBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return std::make_unique<PacketSocketCapture>(fd, port);
}

}  // namespace tintcheck::tool
