// Capture mode on Linux: a packet socket with a kernel filter. It links into the static client
// with nothing beside it, where libpcap would bring its own dependencies; the filter is four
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

#include "capture.h"
#include "platform/ipv4_text.h"

namespace tintcheck::tool {

namespace {

constexpr int kReceiveBuffer = 8 << 20;  // a whole fleet answering at once
constexpr std::size_t kLargestFrame = 65536;

class PacketSocketCapture : public GroupCapture {
public:
    explicit PacketSocketCapture(int fd) : mFd(fd) {}
    ~PacketSocketCapture() override { close(mFd); }

    os::SocketHandle Handle() const override { return mFd; }

    std::vector<CapturedDatagram> TakeWaiting(std::size_t most) override {
        std::vector<CapturedDatagram> taken;
        for (std::size_t frames = 0; frames < most; ++frames) {
            sockaddr_ll link{};
            socklen_t linkLength = sizeof link;
            const ssize_t length = recvfrom(mFd, mFrame.data(), mFrame.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&link), &linkLength);
            if (length < 0) break;
            // What this machine sends, and its own multicast looped back to it, is not received.
            if (link.sll_pkttype == PACKET_OUTGOING || link.sll_pkttype == PACKET_LOOPBACK) continue;
            if (auto datagram = Read(std::string_view(mFrame.data(), static_cast<std::size_t>(length)))) {
                taken.push_back(std::move(*datagram));
            }
        }
        return taken;
    }

private:
    // The UDP datagram in an IPv4 packet that the filter let through.
    static std::optional<CapturedDatagram> Read(std::string_view packet) {
        const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(packet[at])); };
        if (packet.size() < 20 || (byte(0) >> 4) != 4) return std::nullopt;
        const std::size_t headerLength = (byte(0) & 0xFu) * 4u;
        if (packet.size() < headerLength + 8) return std::nullopt;
        const std::size_t udpLength = byte(headerLength + 4) << 8 | byte(headerLength + 5);  // 16 bits
        if (udpLength < 8 || packet.size() < headerLength + udpLength) return std::nullopt;
        const auto address = [&](std::size_t at) {
            return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        };
        return CapturedDatagram{FormatDottedDecimal(address(12)),
                                static_cast<std::int32_t>(byte(headerLength) << 8 | byte(headerLength + 1)),
                                address(16), std::string(packet.substr(headerLength + 8, udpLength - 8))};
    }

    int mFd;
    std::string mFrame = std::string(kLargestFrame, '\0');
};

}  // namespace

std::unique_ptr<GroupCapture> OpenGroupCapture(std::uint16_t port, std::string& error, bool& notPermitted) {
    notPermitted = false;
    // Made for no protocol, so that nothing arrives before the filter is in place.
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        notPermitted = errno == EPERM || errno == EACCES;
        error = std::strerror(errno);
        return nullptr;
    }
    // IPv4 (the packet socket hands over the IP header on), UDP, not a later fragment, and the
    // destination port: ldb [9]; jeq 17; ldh [6]; jset 0x1fff; ldxb 4*([0]&0xf); ldh [x+2].
    sock_filter program[] = {
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 9},         {BPF_JMP | BPF_JEQ | BPF_K, 0, 6, 17},
        {BPF_LD | BPF_H | BPF_ABS, 0, 0, 6},         {BPF_JMP | BPF_JSET | BPF_K, 4, 0, 0x1fff},
        {BPF_LDX | BPF_B | BPF_MSH, 0, 0, 0},        {BPF_LD | BPF_H | BPF_IND, 0, 0, 2},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, port},     {BPF_RET | BPF_K, 0, 0, kLargestFrame},
        {BPF_RET | BPF_K, 0, 0, 0},
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    link.sll_ifindex = 0;  // every interface
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        error = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    int size = kReceiveBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return std::make_unique<PacketSocketCapture>(fd);
}

}  // namespace tintcheck::tool
