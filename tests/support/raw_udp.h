// A plain UDP socket written straight on the POSIX interface: an independent peer that shows
// what really crosses the wire, without the project's own classes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace tintcheck::testing {

// The sender's dotted-decimal address and port, and the payload bytes.
struct RawDatagram {
    std::string from;
    int port = 0;
    std::string data;
};

// Owns one descriptor and closes it in the destructor. Copying is deleted, so no two objects close
// the same descriptor.
class RawUdp {
public:
    enum class Sharing { None, AddressAndPortReuse };

    // Binds to `address`:`port` (port 0 for any free one). With AddressAndPortReuse the port
    // stays open to any later socket that asks for reuse too.
    explicit RawUdp(const std::string& address = "127.0.0.1", int port = 0, Sharing sharing = Sharing::None) {
        mFd = socket(AF_INET, SOCK_DGRAM, 0);
        if (mFd < 0) throw std::runtime_error("socket");
        // Both options are set before bind, because they affect only binds made after them. On
        // Linux, every socket that shares the port must set SO_REUSEPORT.
        if (sharing == Sharing::AddressAndPortReuse) {
            const int on = 1;
            setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            setsockopt(mFd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        }
        sockaddr_in local = Make(address, port);
        if (bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
    }
    ~RawUdp() { close(mFd); }
    RawUdp(const RawUdp&) = delete;
    RawUdp& operator=(const RawUdp&) = delete;

    // With INADDR_ANY as the interface, the kernel picks the interface for the group by its
    // routes. Throws when the kernel refuses the membership.
    void Join(const std::string& group) {
        ip_mreq request{};
        inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr);
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(mFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
            throw std::runtime_error("join");
        }
    }

    void SendTo(const std::string& address, int port, const std::string& data) {
        sockaddr_in to = Make(address, port);
        if (sendto(mFd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            throw std::runtime_error("sendto");
        }
    }

    // Waits at most `timeout` for one datagram. A timeout, a poll error or a failed recvfrom all
    // give nullopt, so callers cannot tell them apart.
    std::optional<RawDatagram> Receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) {
        pollfd waiting{mFd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        // 65536 bytes hold any UDP payload, so recvfrom never truncates one. The buffer is then
        // cut to the received length.
        std::string buffer(65536, '\0');
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(mFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(got));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return RawDatagram{text, ntohs(from.sin_port), buffer};
    }

    int Descriptor() const { return mFd; }

    // Reads back the bound port, so a socket bound to port 0 reports the one the kernel chose.
    int Port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

private:
    // Builds an IPv4 address with the port in network byte order. For example, 9090 is stored as
    // the bytes 0x23 0x82.
    static sockaddr_in Make(const std::string& address, int port) {
        sockaddr_in result{};
        result.sin_family = AF_INET;
        result.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &result.sin_addr);
        return result;
    }

    // -1 until the constructor's socket call returns.
    int mFd = -1;
};

}  // namespace tintcheck::testing
