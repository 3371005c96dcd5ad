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

class MembershipMove : public ::testing::Test {
protected:
    void SetUp() override {
        MakeLink("ta", "198.18.0.1");
        MakeLink("tb", "198.19.0.1");
        RouteMulticastThrough("ta");
        socket->SetPort(9090);
        socket->Connect();
        ASSERT_TRUE(socket->JoinMulticastGroup(kGroup));
    }

    UDPSocket::MembershipMove Move(const std::string& link) { return socket->MoveMembership(kGroup, IndexOf(link), refusal); }

    Ref<PlainUdpSocket> socket = New<PlainUdpSocket>();
    std::int32_t refusal = 0;
};

TEST_F(MembershipMove, FollowsTheRouteAndLeavesNothingBehind) {
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
    EXPECT_EQ(Move("ta"), UDPSocket::MembershipMove::AlreadyThere);
    RouteMulticastThrough("tb");
    EXPECT_EQ(Move("tb"), UDPSocket::MembershipMove::Moved);
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"tb"});
    // A second join of the group does not add a membership where it already is.
    EXPECT_TRUE(socket->JoinMulticastGroup(kGroup));
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"tb"});
    socket->LeaveMulticastGroup(kGroup);  // leaves where it moved to
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_TRUE(InterfacesJoinedTo(kGroup).empty());
}

TEST_F(MembershipMove, AnInterfaceMadeAnewTwentyFiveTimesHoldsOneMembership) {
    // The system allows 20 memberships to a socket: a pile-up would be refused long before.
    for (int i = 0; i < 25; ++i) {
        Ip("link del ta");
        MakeLink("ta", "198.18.0.1");
        RouteMulticastThrough("ta");
        ASSERT_EQ(Move("ta"), UDPSocket::MembershipMove::Moved) << "re-creation " << i << ": " << refusal;
    }
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
    EXPECT_EQ(socket->events, std::vector<std::string>{});
}

TEST_F(MembershipMove, ARefusedJoinKeepsTheMembershipAndTheSocket) {
    const std::uint32_t gone = IndexOf("tb");
    Ip("link del tb");
    EXPECT_EQ(socket->MoveMembership(kGroup, gone, refusal), UDPSocket::MembershipMove::Refused);
    EXPECT_EQ(refusal, kBsd_ENODEV);
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_EQ(socket->events, std::vector<std::string>{});
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
}

TEST_F(MembershipMove, OnlyAGroupThatTheSystemPlacedMoves) {
    EXPECT_EQ(socket->MoveMembership("229.1.2.3", IndexOf("tb"), refusal), UDPSocket::MembershipMove::NotJoined);
    const auto chosen = New<PlainUdpSocket>();
    chosen->SetPort(9091);
    chosen->SetNetworkInterface("198.18.0.1");  // the application chose the interface: it stays
    chosen->Connect();
    ASSERT_TRUE(chosen->JoinMulticastGroup("229.1.2.3"));
    EXPECT_EQ(chosen->MoveMembership("229.1.2.3", IndexOf("tb"), refusal), UDPSocket::MembershipMove::NotJoined);
    socket->Close();
    EXPECT_EQ(socket->MoveMembership(kGroup, IndexOf("tb"), refusal), UDPSocket::MembershipMove::NotJoined);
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
