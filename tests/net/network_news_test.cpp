// What the platform learns of the host's network, and the memberships that follow it: real
// links, addresses and routes in the test's own private namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/bsd_errors.h"
#include "platform/ipv4_text.h"
#include "platform/network_watch.h"
#include "platform/os/network_system.h"
#include "support/host_links.h"
#include "support/recording_endpoint.h"

namespace tintcheck::testing {
namespace {

constexpr const char* kGroup = "229.235.141.206";
const std::uint32_t kGroupAddress = *ParseDottedDecimal(kGroup);

TEST(RouteLookUp, NamesTheInterfaceItsAddressAndItsState) {
    MakeLink("ta", "198.18.0.1");
    RouteMulticastThrough("ta");
    RouteInterface route;
    ASSERT_EQ(os::LookUpRoute(kGroupAddress, route), 0);
    EXPECT_EQ(route.index, IndexOf("ta"));
    EXPECT_EQ(route.name, "ta");
    EXPECT_EQ(FormatDottedDecimal(route.source), "198.18.0.1");
    EXPECT_TRUE(route.running);

    Ip("link set tap down");  // no carrier: the route stays, but nothing it carries arrives
    ASSERT_EQ(os::LookUpRoute(kGroupAddress, route), 0);
    EXPECT_FALSE(route.running);

    Ip("link set ta down");  // the system removes its routes with it
    EXPECT_EQ(os::LookUpRoute(kGroupAddress, route), kBsd_ENETUNREACH);
    EXPECT_EQ(os::LookUpRoute(*ParseDottedDecimal("198.51.100.1"), route), kBsd_ENETUNREACH);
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

TEST(NetworkWatch, HearsLinksAddressesAndRoutesAndNothingElse) {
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
    // The kernel reports a link's carrier a moment later: the news of the last change settles first.
    while (NewsWithin(watch)) {
    }
    // A datagram is no news.
    const auto socket = New<PlainUdpSocket>();
    socket->SetPort(9090);
    socket->Connect();
    socket->Write("127.0.0.1", "hello");
    EXPECT_FALSE(NewsWithin(watch));
}

}  // namespace
}  // namespace tintcheck::testing
