// The datagram sockets of Windows (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>


#include "platform/bsd_error_numbers.h"
#include "platform/os/socket_system.h"
#include "platform/os/system_errors.h"

namespace tintcheck::os {

namespace {

// Not in every SDK's headers: the vendor control that stops ICMP reports reaching receives.
constexpr DWORD kUdpConnectionResetControl = IOC_IN | IOC_VENDOR | 12;

std::int32_t LastSystemError() noexcept { return BsdFromSystemError(WSAGetLastError()); }

SOCKET ToSocket(SocketHandle handle) { return static_cast<SOCKET>(handle); }

template <class T>
std::int32_t SetOption(SocketHandle handle, int level, int option, const T& value) noexcept {
    if (setsockopt(ToSocket(handle), level, option, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        return LastSystemError();
    }
    return 0;
}

// Winsock is started once, on first use, and stopped when the process ends.
struct Winsock {
    int startError = 0;
    Winsock() {
        WSADATA data;
        startError = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() {
        if (startError == 0) WSACleanup();
    }
};

}  // namespace

#include "platform/os/socket_system_shared.inc"

std::int32_t StartNetworking() noexcept {
    static const Winsock winsock;
    return winsock.startError == 0 ? 0 : BsdFromSystemError(winsock.startError);
}

std::int32_t OpenUdpSocket(SocketHandle& handle) noexcept {
    const SOCKET opened = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (opened == INVALID_SOCKET) return LastSystemError();
    // Windows would report an ICMP error caused by an earlier send as a failure of a later
    // receive; that says nothing about this socket, so it is switched off where it can be.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(opened, kUdpConnectionResetControl, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    // A receive that finds nothing must return at once: each poll tries one, without asking first.
    u_long nonBlocking = 1;
    ioctlsocket(opened, static_cast<long>(FIONBIO), &nonBlocking);
    handle = static_cast<SocketHandle>(opened);
    return 0;
}

void CloseSocket(SocketHandle handle) noexcept { closesocket(ToSocket(handle)); }

std::int32_t BindSocket(SocketHandle handle, Endpoint local) noexcept {
    const sockaddr_in address = ToSockaddr(local);
    if (bind(ToSocket(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return LastSystemError();
    }
    return 0;
}

std::int32_t SetBroadcast(SocketHandle handle, bool on) noexcept {
    return SetOption(handle, SOL_SOCKET, SO_BROADCAST, BOOL{on});
}

std::int32_t SetMulticastLoop(SocketHandle handle, bool on) noexcept {
    return SetOption(handle, IPPROTO_IP, IP_MULTICAST_LOOP, DWORD{on});
}

std::int32_t SetUnicastTtl(SocketHandle handle, int hops) noexcept {
    return SetOption(handle, IPPROTO_IP, IP_TTL, static_cast<DWORD>(hops));
}

std::int32_t SetMulticastTtl(SocketHandle handle, int hops) noexcept {
    return SetOption(handle, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<DWORD>(hops));
}

std::int32_t ChangeMembershipOnInterface(SocketHandle handle, bool join, std::uint32_t group,
                                         const RouteInterface& route) noexcept {
    // Winsock reads an interface address of the form 0.0.0.n as the interface with index n.
    // Some Winsock layers refuse that form: the interface's own address then names it.
    const std::int32_t error = ChangeMembership(handle, join, group, route.index);
    if (error != kBsd_EINVAL && error != kBsd_ENODEV && error != kBsd_EADDRNOTAVAIL) return error;
    return route.source == 0 ? error : ChangeMembership(handle, join, group, route.source);
}

std::int32_t SendDatagram(SocketHandle handle, Endpoint to, std::string_view payload) noexcept {
    const sockaddr_in address = ToSockaddr(to);
    if (sendto(ToSocket(handle), payload.data(), static_cast<int>(payload.size()), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        return LastSystemError();
    }
    return 0;
}

std::int32_t ReceiveDatagram(SocketHandle handle, char* buffer, bool& waiting, std::size_t& length,
                             Endpoint& from) noexcept {
    sockaddr_in address{};
    int addressLength = sizeof address;
    const int received = recvfrom(ToSocket(handle), buffer, static_cast<int>(kLargestDatagram), 0,
                                  reinterpret_cast<sockaddr*>(&address), &addressLength);
    waiting = received != SOCKET_ERROR;
    length = waiting ? static_cast<std::size_t>(received) : 0;
    if (!waiting) {
        const int error = WSAGetLastError();
        // Where the ICMP report of an earlier send still arrives here, it is no receive failure:
        // the poll simply takes nothing.
        if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) return 0;
        return BsdFromSystemError(error);
    }
    from.address = ntohl(address.sin_addr.s_addr);
    from.port = ntohs(address.sin_port);
    return 0;
}

// Windows takes one datagram per call; a batch is a bounded loop of them.
std::int32_t ReceiveDatagrams(SocketHandle handle, char* buffers, std::size_t count, Received* received,
                              std::size_t& taken) noexcept {
    taken = 0;
    for (; taken < count && taken < kLargestBatch; ++taken) {
        bool waiting = false;
        Received& next = received[taken];
        const std::int32_t error =
            ReceiveDatagram(handle, buffers + taken * kLargestDatagram, waiting, next.length, next.from);
        if (error != 0) return taken == 0 ? error : 0;
        if (!waiting) break;
    }
    return 0;
}

// Windows gives a process the receive buffer that it asks for.
const char* const kReceiveBufferCap = "";

std::int32_t SetReceiveBufferSize(SocketHandle handle, int bytes, int& granted) noexcept {
    const std::int32_t refused = SetOption(handle, SOL_SOCKET, SO_RCVBUF, bytes);
    int length = sizeof granted;
    if (getsockopt(ToSocket(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &length) != 0) {
        return LastSystemError();
    }
    return refused;
}

std::int32_t WaitReadable(const SocketHandle* handles, std::size_t count, int timeoutMilliseconds,
                          bool* ready) noexcept {
    // select refuses an empty set: with nothing to wait on, the wait is a sleep.
    if (count == 0) {
        if (timeoutMilliseconds > 0) Sleep(static_cast<DWORD>(timeoutMilliseconds));
        return 0;
    }
    fd_set readable;
    FD_ZERO(&readable);
    for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) FD_SET(ToSocket(handles[i]), &readable);
    timeval timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    const int woken = select(0, &readable, nullptr, nullptr, timeoutMilliseconds < 0 ? nullptr : &timeout);
    if (woken == SOCKET_ERROR) return LastSystemError();
    for (std::size_t i = 0; i < count; ++i) ready[i] = woken > 0 && FD_ISSET(ToSocket(handles[i]), &readable);
    return 0;
}

}  // namespace tintcheck::os
