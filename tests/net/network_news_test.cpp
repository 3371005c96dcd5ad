// What the platform learns of the host's network, and the memberships that follow it: real
// links, addresses and routes in the test's own private namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "network/network_watch.h"
#include "network/route_lookup.h"
#include "platform/bsd_errors.h"
#include "platform/ipv4_text.h"
#include "support/host_links.h"
#include "support/recording_endpoint.h"

namespace tintcheck::testing {
namespace {

constexpr const char* kGroup = "229.235.141.206";
const std::uint32_t kGroupAddress = *ParseDottedDecimal(kGroup);

// Looks the group's route up until its interface's state reads `running`, for 5 s at most: the
// kernel sets an interface's operational state from its carrier a moment later, off its own queue.
std::int32_t LookUpOnceRunningIs(bool running, RouteInterface& route) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const std::int32_t error = LookUpRoute(kGroupAddress, route);
        if (error != 0 || route.running == running || std::chrono::steady_clock::now() >= deadline) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(RouteLookUp, NamesTheInterfaceItsAddressAndItsState) {
    MakeLink("ta", "198.18.0.1");
    RouteMulticastThrough("ta");
    RouteInterface route;
    ASSERT_EQ(LookUpOnceRunningIs(true, route), 0);
    EXPECT_EQ(route.index, IndexOf("ta"));
    EXPECT_EQ(route.name, "ta");
    EXPECT_EQ(FormatDottedDecimal(route.source), "198.18.0.1");
    EXPECT_TRUE(route.running);

    Ip("link set tap down");  // no carrier: the route stays, but nothing it carries arrives
    ASSERT_EQ(LookUpOnceRunningIs(false, route), 0);
    EXPECT_FALSE(route.running);

    Ip("link set ta down");  // the system removes its routes with it
    EXPECT_EQ(LookUpRoute(kGroupAddress, route), kBsd_ENETUNREACH);
    EXPECT_EQ(LookUpRoute(*ParseDottedDecimal("198.51.100.1"), route), kBsd_ENETUNREACH);
}

// Waits up to a second for news; true when some came.
bool NewsWithin(NetworkWatch& watch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (watch.TakeNews()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(NetworkWatch, HearsLinksAddressesAndRoutes) {
    NetworkWatch watch;
    EXPECT_FALSE(watch.TakeNews());  // not open
    ASSERT_EQ(watch.Open(), 0);
    EXPECT_NE(watch.WaitHandle(), kNoSocket);
    EXPECT_FALSE(watch.TakeNews());
    MakeLink("ta", "198.18.0.1");
    EXPECT_TRUE(NewsWithin(watch));
    while (watch.TakeNews()) {
    }
    const char* changes[] = {"addr add 198.18.0.2/24 dev ta", "route replace 224.0.0.0/4 dev ta", "link set ta down"};
    for (const char* change : changes) {
        Ip(change);
        EXPECT_TRUE(NewsWithin(watch)) << change;
        while (watch.TakeNews()) {
        }
    }
}

// What a watch that took the kernel's neighbour news would hear: a netlink socket of the group
// of neighbours, as ours is of links, addresses and routes.
class NeighbourNews {
public:
    NeighbourNews() {
        mFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_NEIGH;
        if (mFd >= 0 && bind(mFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            close(mFd);
            mFd = -1;
        }
    }
    ~NeighbourNews() {
        if (mFd >= 0) close(mFd);
    }
    NeighbourNews(const NeighbourNews&) = delete;
    NeighbourNews& operator=(const NeighbourNews&) = delete;

    bool IsOpen() const { return mFd >= 0; }

    // Waits up to `seconds` for the kernel's news of a neighbour entry for `address`.
    bool EntryFor(const std::string& address, int seconds) {
        const std::uint32_t wanted = htonl(*ParseDottedDecimal(address));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        alignas(nlmsghdr) char buffer[8192];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{mFd, POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0) continue;
            const ssize_t received = recv(mFd, buffer, sizeof buffer, 0);
            if (received <= 0) return false;
            auto left = static_cast<unsigned int>(received);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_type != RTM_NEWNEIGH) continue;
                const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(header));
                if (neighbour->ndm_family != AF_INET) continue;
                auto attributes = static_cast<unsigned int>(NLMSG_PAYLOAD(header, sizeof(ndmsg)));
                for (const auto* attribute = reinterpret_cast<const rtattr*>(
                         reinterpret_cast<const char*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
                     RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
                    std::uint32_t destination = 0;
                    if (attribute->rta_type != NDA_DST || RTA_PAYLOAD(attribute) != sizeof destination) continue;
                    std::memcpy(&destination, RTA_DATA(attribute), sizeof destination);
                    if (destination == wanted) return true;
                }
            }
        }
        return false;
    }

private:
    int mFd = -1;
};

TEST(NetworkWatch, HearsNothingOfADatagramNorOfTheNeighbourEntryItMakes) {
    MakeLink("ta", "198.18.0.1");
    // Nobody answers on the link's other end: after one probe the kernel marks its entry for the
    // address failed, and reports that to whoever takes neighbour news.
    Ip("ntable change name arp_cache dev ta mcast_probes 1 ucast_probes 0 app_probes 0 retrans 100");
    NetworkWatch watch;
    ASSERT_EQ(watch.Open(), 0);
    // The kernel reports the link's carrier a moment later: the news of the link settles first.
    while (NewsWithin(watch)) {
    }
    NeighbourNews neighbours;
    ASSERT_TRUE(neighbours.IsOpen());
    const auto socket = New<PlainUdpSocket>();
    socket->SetPort(9090);
    socket->Connect();
    socket->Write("127.0.0.1", "hello");
    socket->Write("198.18.0.77", "hello");  // on the link, and unresolved
    ASSERT_TRUE(neighbours.EntryFor("198.18.0.77", 10));
    // The kernel hands its news to every socket of a group in the one call: ours would hold it by now.
    EXPECT_FALSE(watch.TakeNews());
    EXPECT_FALSE(NewsWithin(watch));
}

}  // namespace
}  // namespace tintcheck::testing
