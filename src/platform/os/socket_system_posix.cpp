// The datagram sockets of POSIX systems.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/bsd_error_numbers.h"
#include "platform/os/socket_system.h"
#include "platform/os/system_errors.h"

namespace tintcheck::os {

namespace {

// Reads errno straight after the failing call, before another call can change it, and maps it into
// the BSD numbering that every call here returns.
std::int32_t LastSystemError() noexcept { return BsdFromSystemError(errno); }

// On POSIX a SocketHandle holds the descriptor itself, as OpenUdpSocket stores it, so converting
// back is a cast.
int ToFd(SocketHandle handle) { return static_cast<int>(handle); }

template <class T>
std::int32_t SetOption(SocketHandle handle, int level, int option, const T& value) noexcept {
    // `sizeof value` sets the option length from the type the caller passes: an int for
    // SO_BROADCAST, one byte for IP_MULTICAST_LOOP, a whole ip_mreqn for membership.
    if (setsockopt(ToFd(handle), level, option, &value, sizeof value) != 0) return LastSystemError();
    return 0;
}

}  // namespace

#include "platform/os/socket_system_shared.inc"

// POSIX sockets need no start-up for each process, so this always succeeds.
std::int32_t StartNetworking() noexcept { return 0; }

std::int32_t OpenUdpSocket(SocketHandle& handle) noexcept {
    // SOCK_CLOEXEC keeps the socket out of programs the process executes; the socket stays
    // blocking, and each receive asks for MSG_DONTWAIT instead.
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
    return SetOption(handle, SOL_SOCKET, SO_BROADCAST, int{on});
}

std::int32_t SetMulticastLoop(SocketHandle handle, bool on) noexcept {
    return SetOption(handle, IPPROTO_IP, IP_MULTICAST_LOOP, static_cast<unsigned char>(on));
}

std::int32_t SetUnicastTtl(SocketHandle handle, int hops) noexcept {
    return SetOption(handle, IPPROTO_IP, IP_TTL, hops);
}

std::int32_t SetMulticastTtl(SocketHandle handle, int hops) noexcept {
    // IP_MULTICAST_TTL takes 0 to 255; a larger count is refused like any invalid value.
    return SetOption(handle, IPPROTO_IP, IP_MULTICAST_TTL, hops);
}

std::int32_t ChangeMembershipOnInterface(SocketHandle handle, bool join, std::uint32_t group,
                                         const RouteInterface& route) noexcept {
    // Zeroed first, so imr_address is INADDR_ANY and only the interface index picks the interface.
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_ifindex = static_cast<int>(route.index);
    return SetOption(handle, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, request);
}

std::int32_t SendDatagram(SocketHandle handle, Endpoint to, std::string_view payload) noexcept {
    const sockaddr_in address = ToSockaddr(to);
    // MSG_NOSIGNAL makes a send on a broken socket fail with an error instead of raising SIGPIPE.
    const ssize_t sent = sendto(ToFd(handle), payload.data(), payload.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0) return LastSystemError();
    return 0;
}

std::int32_t ReceiveDatagram(SocketHandle handle, char* buffer, bool& waiting, std::size_t& length,
                             Endpoint& from) noexcept {
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    // MSG_DONTWAIT makes this one call return at once without changing the socket's mode.
    const ssize_t received = recvfrom(ToFd(handle), buffer, kLargestDatagram, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&address), &addressLength);
    waiting = received >= 0;
    // An empty datagram gives received 0 with waiting true, so it still counts as taken.
    length = waiting ? static_cast<std::size_t>(received) : 0;
    // Nothing waiting (EAGAIN, EWOULDBLOCK) and an interrupted call (EINTR) both return 0 with
    // waiting false, so the caller just finds nothing this time.
    if (!waiting) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : LastSystemError();
    from.address = ntohl(address.sin_addr.s_addr);
    from.port = ntohs(address.sin_port);
    return 0;
}

std::int32_t ReceiveDatagrams(SocketHandle handle, char* buffers, std::size_t count, Received* received,
                              std::size_t& taken) noexcept {
    // Clamps to the size of the local arrays: a count of 100 takes at most 64 datagrams.
    count = std::min(count, kLargestBatch);
    std::array<mmsghdr, kLargestBatch> messages;
    std::array<iovec, kLargestBatch> slots;
    std::array<sockaddr_in, kLargestBatch> senders;
    for (std::size_t i = 0; i < count; ++i) {
        slots[i] = {buffers + i * kLargestDatagram, kLargestDatagram};
        // The local arrays start uninitialized, so each header is zeroed before its fields are
        // set.
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        // recvmmsg rewrites msg_namelen for each message, so it is set to the full size every
        // call.
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &slots[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(ToFd(handle), messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    taken = got > 0 ? static_cast<std::size_t>(got) : 0;
    // The same rule as the single receive: nothing waiting or an interruption is no failure, with
    // taken 0.
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : LastSystemError();
    for (std::size_t i = 0; i < taken; ++i) {
        received[i].length = messages[i].msg_len;
        received[i].from = {ntohl(senders[i].sin_addr.s_addr), ntohs(senders[i].sin_port)};
    }
    return 0;
}

const char* const kReceiveBufferCap = "net.core.rmem_max";

std::int32_t SetReceiveBufferSize(SocketHandle handle, int bytes, int& granted) noexcept {
    // Stays 0 when the forced size was accepted; otherwise it holds the result of the ordinary
    // SO_RCVBUF request.
    std::int32_t refused = 0;
#ifdef SO_RCVBUFFORCE
    // Goes beyond net.core.rmem_max where the process holds CAP_NET_ADMIN; otherwise refused.
    if (SetOption(handle, SOL_SOCKET, SO_RCVBUFFORCE, bytes) != 0)
#endif
    {
        refused = SetOption(handle, SOL_SOCKET, SO_RCVBUF, bytes);
    }
    socklen_t length = sizeof granted;
    if (getsockopt(ToFd(handle), SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return LastSystemError();
    // Linux keeps twice the size asked for, to charge each datagram its whole kernel buffer: in
    // the size asked for, the socket holds half of what it reports.
    granted /= 2;
    return refused;
}

std::int32_t WaitReadable(const SocketHandle* handles, std::size_t count, int timeoutMilliseconds,
                          bool* ready) noexcept {
    try {
        // The vector may throw on allocation; the catch below turns that into ENOMEM, because the
        // function is noexcept.
        std::vector<pollfd> waiting(count);
        for (std::size_t i = 0; i < count; ++i) waiting[i] = {ToFd(handles[i]), POLLIN, 0};
        const int woken = poll(waiting.data(), waiting.size(), timeoutMilliseconds);
        // On a timeout or failure woken is at most 0, so every flag is false; otherwise any
        // revents, POLLERR and POLLHUP included, marks the handle ready, so the next receive
        // reports the error.
        for (std::size_t i = 0; i < count; ++i) ready[i] = woken > 0 && waiting[i].revents != 0;
        // EINTR is the early end by a signal that the header allows: 0 with no handle ready.
        if (woken < 0 && errno != EINTR) return LastSystemError();
        return 0;
    } catch (...) {
        return kBsd_ENOMEM;
    }
}

}  // namespace tintcheck::os
