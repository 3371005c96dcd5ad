// The datagram sockets of POSIX systems.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/bsd_errors.h"
#include "platform/socket_system.h"

namespace tintcheck::os {

namespace {

// Pairs a system errno value with the code reported in its place.
struct ErrnoRow {
    int system;
    std::int32_t bsd;
};

// Built from the shared error-list macro, one row per entry, and searched row by row in order.
constexpr ErrnoRow kErrnoToBsd[] = {
#define TINTCHECK_ERRNO_ROW(name, number) {name, number},
    TINTCHECK_BSD_ERRORS(TINTCHECK_ERRNO_ROW)
#undef TINTCHECK_ERRNO_ROW
};

// Reads errno straight after the failing call, before another call can overwrite it.
std::int32_t LastSystemError() noexcept { return BsdFromSystemError(errno); }

int ToFd(SocketHandle handle) { return static_cast<int>(handle); }

// Endpoint holds address and port in host byte order, and the system wants network order.
sockaddr_in ToSockaddr(Endpoint endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

// The option length is sizeof the value, so T decides what the kernel reads: an int for most
// options, one byte for IP_MULTICAST_LOOP.
template <class T>
std::int32_t SetIpOption(SocketHandle handle, int level, int option, const T& value) noexcept {
    if (setsockopt(ToFd(handle), level, option, &value, sizeof value) != 0) return LastSystemError();
    return 0;
}

}  // namespace

// An errno with no row still gets its own code: kUnmappedSystemErrorBase plus the raw errno value.
std::int32_t BsdFromSystemError(int error) noexcept {
    for (const ErrnoRow& row : kErrnoToBsd) {
        if (row.system == error) return row.bsd;
    }
    return kUnmappedSystemErrorBase + error;
}

// POSIX needs no start-up for sockets, so this returns success every time.
std::int32_t StartNetworking() noexcept { return 0; }

std::int32_t OpenUdpSocket(SocketHandle& handle) noexcept {
    // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return LastSystemError();
    handle = fd;
    return 0;
}

void CloseSocket(SocketHandle handle) noexcept { close(ToFd(handle)); }

std::int32_t BindSocket(SocketHandle handle, Endpoint local) noexcept {
    const sockaddr_in address = ToSockaddr(local);
    if (bind(ToFd(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return LastSystemError();
    }
    return 0;
}

std::int32_t SetBroadcast(SocketHandle handle, bool on) noexcept {
    return SetIpOption(handle, SOL_SOCKET, SO_BROADCAST, int{on});
}

std::int32_t SetMulticastLoop(SocketHandle handle, bool on) noexcept {
    return SetIpOption(handle, IPPROTO_IP, IP_MULTICAST_LOOP, static_cast<unsigned char>(on));
}

std::int32_t SetUnicastTtl(SocketHandle handle, int hops) noexcept {
    return SetIpOption(handle, IPPROTO_IP, IP_TTL, hops);
}

std::int32_t SetMulticastTtl(SocketHandle handle, int hops) noexcept {
    // IP_MULTICAST_TTL takes 0 to 255; a larger count is refused like any invalid value.
    return SetIpOption(handle, IPPROTO_IP, IP_MULTICAST_TTL, hops);
}

std::int32_t ChangeMembership(SocketHandle handle, bool join, std::uint32_t group,
                              std::uint32_t localInterface) noexcept {
    // Both the group and the local interface address go to network order.
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(localInterface);
    return SetIpOption(handle, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, request);
}

std::int32_t SendDatagram(SocketHandle handle, Endpoint to, std::string_view payload) noexcept {
    const sockaddr_in address = ToSockaddr(to);
    // MSG_NOSIGNAL stops a failing send from raising SIGPIPE; the error comes back as a return
    // value.
    const ssize_t sent = sendto(ToFd(handle), payload.data(), payload.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0) return LastSystemError();
    return 0;
}

std::int32_t PeekDatagram(SocketHandle handle, bool& waiting, std::size_t& size) noexcept {
    // MSG_TRUNC reports the whole size of the next datagram, an empty one included, which a
    // plain FIONREAD cannot tell apart from no datagram at all.
    char probe = 0;
    // MSG_DONTWAIT turns an empty queue into an EAGAIN error instead of a block.
    const ssize_t length = recv(ToFd(handle), &probe, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (length < 0) {
        waiting = false;
        size = 0;
        // An empty queue or an interrupted call counts as success with nothing waiting; only other
        // errors are returned.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        return LastSystemError();
    }
    waiting = true;
    size = static_cast<std::size_t>(length);
    return 0;
}

std::int32_t ReceiveDatagram(SocketHandle handle, std::size_t size, std::string& payload,
                             Endpoint& from) noexcept {
    // A zero-size datagram still gets a one-byte buffer. The resize after the receive trims it to
    // the real length, so a 1500-byte buffer receiving 1200 bytes ends at 1200, and an empty
    // datagram ends at 0.
    payload.resize(size == 0 ? 1 : size);
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    const ssize_t length = recvfrom(ToFd(handle), payload.data(), payload.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&address), &addressLength);
    if (length < 0) {
        payload.clear();
        return LastSystemError();
    }
    payload.resize(static_cast<std::size_t>(length));
    from.address = ntohl(address.sin_addr.s_addr);
    from.port = ntohs(address.sin_port);
    return 0;
}

std::int32_t ResolveHostName(const std::string& name, std::uint32_t& address) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Any resolver failure, or no result, is reported as host unreachable rather than as the
    // resolver's own code.
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return kBsd_EHOSTUNREACH;
    }
    // Only the first IPv4 result is used.
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return 0;
}

// `granted` receives the size the system actually kept, which can be less than `bytes` when the
// system caps it.
std::int32_t SetReceiveBufferSize(SocketHandle handle, int bytes, int& granted) noexcept {
#ifdef SO_RCVBUFFORCE
    // Goes beyond net.core.rmem_max where the process holds CAP_NET_ADMIN; otherwise refused.
    if (SetIpOption(handle, SOL_SOCKET, SO_RCVBUFFORCE, bytes) != 0)
#endif
    {
        if (const std::int32_t error = SetIpOption(handle, SOL_SOCKET, SO_RCVBUF, bytes); error != 0) return error;
    }
    socklen_t length = sizeof granted;
    if (getsockopt(ToFd(handle), SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return LastSystemError();
    granted /= 2;  // Linux reports twice the size asked for, the half it keeps for bookkeeping included
    return 0;
}

std::int32_t WaitReadable(const SocketHandle* handles, std::size_t count, int timeoutMilliseconds,
                          bool* ready) noexcept {
    // Building the vector can throw; the catch turns that into ENOMEM so the function stays
    // noexcept.
    try {
        std::vector<pollfd> waiting(count);
        for (std::size_t i = 0; i < count; ++i) waiting[i] = {ToFd(handles[i]), POLLIN, 0};
        const int woken = poll(waiting.data(), waiting.size(), timeoutMilliseconds);
        // Any revents bit counts as ready, errors and hang-ups included, so a broken handle still
        // wakes its reader. On a timeout every flag is false.
        for (std::size_t i = 0; i < count; ++i) ready[i] = woken > 0 && waiting[i].revents != 0;
        // EINTR counts as a normal wake with nothing ready, so a caught signal ends the wait at
        // once.
        if (woken < 0 && errno != EINTR) return LastSystemError();
        return 0;
    } catch (...) {
        return kBsd_ENOMEM;
    }
}

}  // namespace tintcheck::os
