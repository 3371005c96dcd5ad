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

#include <cerrno>
#include <cstring>

#include "platform/bsd_errors.h"
#include "platform/os/network_system.h"
#include "platform/os/socket_system.h"

namespace tintcheck::os {

namespace {

// News is only counted, never read: the state that matters is looked up afresh once a burst
// has settled, so a short buffer does, and MSG_TRUNC discards the rest of each message.
constexpr std::size_t kNewsBuffer = 256;
// Messages taken per call: a flood of news is read over several passes of the event loop.
constexpr int kNewsPerCall = 64;
// The kernel answers a request within the call that sends it; this only bounds a surprise.
constexpr int kReplyWaitMilliseconds = 1000;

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

// Reads the kernel's answer to a route request: the outgoing interface and source address.
std::int32_t ReadRouteReply(int fd, RouteInterface& route) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, kReplyWaitMilliseconds) <= 0) return kBsd_ETIMEDOUT;
    alignas(nlmsghdr) char reply[1024];
    const ssize_t received = recv(fd, reply, sizeof reply, 0);
    if (received < 0) return LastSystemError();
    auto length = static_cast<unsigned int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            return error->error == 0 ? kBsd_ENETUNREACH : BsdFromSystemError(-error->error);
        }
        if (header->nlmsg_type != RTM_NEWROUTE) continue;
        const char* cursor = reinterpret_cast<const char*>(RTM_RTA(static_cast<rtmsg*>(NLMSG_DATA(header))));
        std::size_t left = RTM_PAYLOAD(header);
        while (left >= sizeof(rtattr)) {
            rtattr attribute{};
            std::memcpy(&attribute, cursor, sizeof attribute);
            if (attribute.rta_len < sizeof attribute || attribute.rta_len > left) break;
            std::uint32_t value = 0;
            if (attribute.rta_len >= RTA_LENGTH(sizeof value)) std::memcpy(&value, cursor + RTA_LENGTH(0), sizeof value);
            if (attribute.rta_type == RTA_OIF) route.index = value;
            if (attribute.rta_type == RTA_PREFSRC) route.source = ntohl(value);
            const std::size_t step = RTA_ALIGN(attribute.rta_len);
            if (step >= left) break;
            cursor += step;
            left -= step;
        }
        return route.index != 0 ? 0 : kBsd_ENETUNREACH;
    }
    return kBsd_ENETUNREACH;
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
    if (const std::int32_t error = ReadRouteReply(netlink.Fd(), route); error != 0) return error;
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

std::int32_t TakeNetworkNews(NetworkWatchHandle watch, bool& changed) noexcept {
    changed = false;
    char news[kNewsBuffer];
    for (int taken = 0; taken < kNewsPerCall; ++taken) {
        if (recv(static_cast<int>(watch), news, sizeof news, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
            changed = true;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno == EINTR) continue;
        // The kernel dropped news that did not fit: something changed all the same.
        if (errno == ENOBUFS) {
            changed = true;
            continue;
        }
        return LastSystemError();
    }
    return 0;
}

SocketHandle NetworkNewsHandle(NetworkWatchHandle watch) noexcept { return watch; }

}  // namespace tintcheck::os
