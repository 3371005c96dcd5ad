// The membership of a group, made where the group routes and held there as the network changes:
// real links in the test's own private namespace, the kernel's memberships read from /proc.
#include <gtest/gtest.h>

#include "platform/bsd_errors.h"
#include "platform/udp_socket.h"
#include "support/host_links.h"
#include "support/recording_endpoint.h"

namespace tintcheck::testing {
namespace {

constexpr const char* kGroup = "229.235.141.206";

// The route as the follower hands it over: through the interface `name`, up.
RouteInterface RouteThrough(const std::string& name) { return {IndexOf(name), name, 0, true}; }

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

    UDPSocket::MembershipMove Hold(const std::string& link, bool renew = false) {
        return socket->HoldMembership(kGroup, RouteThrough(link), renew, refusal);
    }

    Ref<PlainUdpSocket> socket = New<PlainUdpSocket>();
    std::int32_t refusal = 0;
};

TEST_F(MembershipMove, IsMadeWhereTheGroupRoutesAndToldWhere) {
    const RouteInterface* held = socket->MembershipRoute(kGroup);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ((std::pair{held->index, held->name}), (std::pair{IndexOf("ta"), std::string("ta")}));
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
    EXPECT_EQ(socket->MembershipRoute("229.1.2.3"), nullptr);
}

TEST_F(MembershipMove, FollowsTheRouteAndLeavesNothingBehind) {
    EXPECT_EQ(Hold("ta"), UDPSocket::MembershipMove::AlreadyThere);
    RouteMulticastThrough("tb");
    EXPECT_EQ(Hold("tb"), UDPSocket::MembershipMove::Moved);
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
        ASSERT_EQ(Hold("ta"), UDPSocket::MembershipMove::Moved) << "re-creation " << i << ": " << refusal;
    }
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
    EXPECT_EQ(socket->events, std::vector<std::string>{});
}

// Deleted and added again under the index that it had (or moved to another namespace and back,
// or its IPv4 side rebuilt), the interface holds no membership, while the socket keeps its own
// record of one there, so that a plain join is refused as a membership already held (EADDRINUSE).
TEST_F(MembershipMove, AnInterfaceMadeAnewUnderItsIndexIsJoinedAgain) {
    const std::uint32_t index = IndexOf("ta");
    Ip("link del ta");
    MakeLink("ta", "198.18.0.1", index);
    RouteMulticastThrough("ta");
    ASSERT_EQ(IndexOf("ta"), index);
    EXPECT_TRUE(InterfacesJoinedTo(kGroup).empty());  // deaf, though the socket holds it there
    EXPECT_EQ(Hold("ta"), UDPSocket::MembershipMove::AlreadyThere);  // as the route alone tells
    EXPECT_EQ(Hold("ta", true), UDPSocket::MembershipMove::Renewed) << refusal;
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
    // Made again where it is held, it never piles up, and a join never fails for the stale record.
    EXPECT_EQ(Hold("ta", true), UDPSocket::MembershipMove::Renewed) << refusal;
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
    socket->LeaveMulticastGroup(kGroup);
    EXPECT_TRUE(InterfacesJoinedTo(kGroup).empty());
    EXPECT_EQ(socket->events, std::vector<std::string>{});
}

TEST_F(MembershipMove, ARefusedJoinKeepsTheMembershipAndTheSocket) {
    const RouteInterface gone = RouteThrough("tb");
    Ip("link del tb");
    EXPECT_EQ(socket->HoldMembership(kGroup, gone, false, refusal), UDPSocket::MembershipMove::Refused);
    EXPECT_EQ(refusal, kBsd_ENODEV);
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_EQ(socket->events, std::vector<std::string>{});
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
}

TEST_F(MembershipMove, OnlyAGroupPlacedByItsRouteMoves) {
    EXPECT_EQ(socket->HoldMembership("229.1.2.3", RouteThrough("tb"), false, refusal),
              UDPSocket::MembershipMove::NotJoined);
    const auto chosen = New<PlainUdpSocket>();
    chosen->SetPort(9091);
    chosen->SetNetworkInterface("198.18.0.1");  // the application chose the interface: it stays
    chosen->Connect();
    ASSERT_TRUE(chosen->JoinMulticastGroup("229.1.2.3"));
    EXPECT_EQ(chosen->HoldMembership("229.1.2.3", RouteThrough("tb"), false, refusal),
              UDPSocket::MembershipMove::NotJoined);
    socket->Close();
    EXPECT_EQ(Hold("tb"), UDPSocket::MembershipMove::NotJoined);
}

}  // namespace
}  // namespace tintcheck::testing
