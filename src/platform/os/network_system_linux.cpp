// The network's news on Linux: rtnetlink, the kernel's own reports of links, addresses and
// routes, and its route lookup.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/bsd_error_numbers.h"
#include "platform/os/netlink_messages.h"
#include "platform/os/network_system.h"
#include "platform/os/system_errors.h"

namespace tintcheck::os {

namespace {

// News is read only for the interfaces it names, from the fixed part at each message's start: a
// short buffer does, and MSG_TRUNC tells when a datagram was longer (its rest names every
// interface, see netlink_messages.cpp).
constexpr std::size_t kNewsBuffer = 1024;
// Messages taken per call: a flood of news is read over several passes of the event loop.
constexpr int kNewsPerCall = 64;
// The kernel answers a request within the call that sends it; this only bounds a surprise.
constexpr std::chrono::milliseconds kReplyWait{1000};

std::int32_t LastSystemError() noexcept { return BsdFromSystemError(errno); }

class NetlinkSocket {
public:
    explicit NetlinkSocket(std::uint32_t groups) {
        mFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (mFd < 0) {
            mError = LastSystemError();
            return;
        }
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = groups;
        if (bind(mFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            mError = LastSystemError();
            close(mFd);
            mFd = -1;
        }
    }
    ~NetlinkSocket() {
        if (mFd >= 0) close(mFd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    int Release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    int Fd() const { return mFd; }
    std::int32_t Error() const { return mError; }

private:
    int mFd = -1;
    std::int32_t mError = 0;
};

struct RouteRequest {
    nlmsghdr header;
    rtmsg route;
    rtattr destinationAttribute;
    std::uint32_t destination;
};

// Receives one datagram, and from whom.
std::int32_t Receive(int fd, char* buffer, std::size_t size, int flags, NetlinkDatagram& datagram) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    const ssize_t length = recvfrom(fd, buffer, size, flags | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 0) return LastSystemError();
    datagram = {buffer, std::min(static_cast<std::size_t>(length), size), static_cast<std::size_t>(length), from.nl_pid};
    return 0;
}

// Reads the kernel's answer to the route request of `sequence`: the outgoing interface and source
// address. Whatever else arrives on the socket meanwhile is passed over.
std::int32_t ReadRouteReply(int fd, std::uint32_t sequence, RouteInterface& route) {
    sockaddr_nl local{};
    socklen_t localLength = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return LastSystemError();
    alignas(nlmsghdr) char reply[1024];
    const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
    for (;;) {
        NetlinkDatagram datagram{};
        // Mostly there already; otherwise waited for, and a signal that cuts the wait short is
        // no answer: the wait goes on to its deadline.
        if (const std::int32_t error = Receive(fd, reply, sizeof reply, MSG_DONTWAIT, datagram); error != 0) {
            if (error != kBsd_EAGAIN && error != kBsd_EINTR) return error;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return kBsd_ETIMEDOUT;
            pollfd waiting{fd, POLLIN, 0};
            if (poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return LastSystemError();
            continue;
        }
        const std::int32_t answer = os::ReadRouteReply(datagram, sequence, local.nl_pid, route);
        if (answer != kBsd_EAGAIN) return answer;
    }
}

// The interface's name and whether it is up with a carrier, by the index the route gave.
void DescribeInterface(int fd, RouteInterface& route) {
    ifreq request{};
    request.ifr_ifindex = static_cast<int>(route.index);
    if (ioctl(fd, SIOCGIFNAME, &request) != 0) return;
    route.name.assign(request.ifr_name, strnlen(request.ifr_name, sizeof request.ifr_name));
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) return;
    const auto flags = static_cast<unsigned>(request.ifr_flags);
    route.running = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

}  // namespace

std::int32_t LookUpRoute(std::uint32_t destination, RouteInterface& route) noexcept {
    route = {};
    NetlinkSocket netlink(0);
    if (netlink.Fd() < 0) return netlink.Error();
    RouteRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    static std::uint32_t lastSequence = 0;
    request.header.nlmsg_seq = ++lastSequence;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    request.destinationAttribute.rta_type = RTA_DST;
    request.destinationAttribute.rta_len = RTA_LENGTH(sizeof request.destination);
    request.destination = htonl(destination);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink.Fd(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
        return LastSystemError();
    }
    if (const std::int32_t error = ReadRouteReply(netlink.Fd(), request.header.nlmsg_seq, route); error != 0) {
        route = {};
        return error;
    }
    DescribeInterface(netlink.Fd(), route);
    return 0;
}

std::int32_t OpenNetworkWatch(NetworkWatchHandle& watch) noexcept {
    NetlinkSocket netlink(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE);
    if (netlink.Fd() < 0) return netlink.Error();
    watch = netlink.Release();
    return 0;
}

void CloseNetworkWatch(NetworkWatchHandle watch) noexcept { close(static_cast<int>(watch)); }

std::int32_t TakeNetworkNews(NetworkWatchHandle watch, NetworkNews& news) noexcept {
    alignas(nlmsghdr) char buffer[kNewsBuffer];
    for (int taken = 0; taken < kNewsPerCall; ++taken) {
        NetlinkDatagram datagram{};
        const std::int32_t error = Receive(static_cast<int>(watch), buffer, sizeof buffer, MSG_DONTWAIT, datagram);
        if (error == 0) {
            ReadNews(datagram, news);
            continue;
        }
        if (error == kBsd_EAGAIN) return 0;
        if (error == kBsd_EINTR) continue;
        // The kernel dropped news that did not fit: it may have concerned any interface.
        if (error == kBsd_ENOBUFS) {
            news.AddEvery();
            continue;
        }
        return error;
    }
    return 0;
}

SocketHandle NetworkNewsHandle(NetworkWatchHandle watch) noexcept { return watch; }

}  // namespace tintcheck::os
