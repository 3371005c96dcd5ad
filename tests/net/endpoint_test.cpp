// The endpoint's socket half on real sockets: binding, joining and leaving groups, and the
// failures that each reports.
#include "messaging/easy_udp_socket.h"

#include <gtest/gtest.h>

#include "support/packets.h"
#include "support/raw_udp.h"
#include "support/recording_endpoint.h"

namespace tintcheck::testing {
namespace {

// Loopback is on by default, so the endpoint's own group datagram comes back to it, with the
// loopback address as its sender.
TEST(Endpoint, ReceivesItsOwnGroupDatagramOnceBound) {
    const auto endpoint = New<RecordingEndpoint>();
    endpoint->Bind(9090);
    endpoint->Register("abc");
    endpoint->SendMessageToGroup("abc", 5, "hi");
    // Datagrams are delivered only while the endpoint is polled, so the test waits on the recorded
    // messages instead of reading them at once.
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return !endpoint->messages.empty(); }));
    EXPECT_EQ(endpoint->messages[0], (Message{"127.0.0.1", 5, "hi"}));
    EXPECT_TRUE(endpoint->errors.empty());
}

// The hop limit is 1 before binding; Bind raises it to 255 and turns loopback back on, overriding
// the SetSendToSelf(false) made before it.
TEST(Endpoint, BindSetsTimeToLiveAndLoopback) {
    const auto endpoint = New<RecordingEndpoint>();
    EXPECT_EQ(endpoint->RouterHops(), 1);
    endpoint->SetSendToSelf(false);
    endpoint->Bind(9090);
    EXPECT_TRUE(endpoint->IsConnected());
    EXPECT_EQ(endpoint->RouterHops(), 255);
    EXPECT_TRUE(endpoint->SendToSelf());
    EXPECT_EQ(endpoint->LastErrorCode(), 0);
}

// A failed bind is reported twice with the same code and leaves the endpoint unbound.
TEST(Endpoint, BindOnHeldPortReportsTwiceAndStaysUnbound) {
    // The holder would share the port with a socket that asked for address or port reuse: the
    // bind fails only because the endpoint asks for neither.
    RawUdp holder("0.0.0.0", 9090, RawUdp::Sharing::AddressAndPortReuse);
    RawUdp group("0.0.0.0", 9091);
    group.Join("232.121.218.196");
    const auto endpoint = New<RecordingEndpoint>();
    endpoint->Bind(9090);
    EXPECT_EQ(endpoint->errors, (std::vector<std::int32_t>{105, 105}));
    EXPECT_FALSE(endpoint->IsConnected());
    EXPECT_EQ(endpoint->LastErrorCode(), 105);
    EXPECT_EQ(endpoint->RouterHops(), 255);  // stored for the next bind
    endpoint->Register("abc");
    // Sending while unbound adds no report: errors keeps only the two from Bind, and the holder on
    // the port hears nothing.
    endpoint->SendMessageToGroup("abc", 1, "x");
    EXPECT_EQ(endpoint->errors.size(), 2u);
    EXPECT_FALSE(holder.Receive(std::chrono::milliseconds(100)));
}

// A send the system refuses is reported once, unlike a failed bind, and it also leaves the
// endpoint unconnected.
TEST(Endpoint, OversizedSendReportsOnceAndFails) {
    const auto endpoint = New<RecordingEndpoint>();
    endpoint->Bind(9090);
    // The packet carries 8 bytes beyond the 65,500 of text.
    endpoint->SendMessageToIndividual("127.0.0.1", 1, std::string(65500, 'x'));  // a packet of 65,508 bytes
    EXPECT_EQ(endpoint->errors, (std::vector<std::int32_t>{40}));
    EXPECT_FALSE(endpoint->IsConnected());
    EXPECT_EQ(endpoint->LastErrorCode(), 40);
}

// Before any bind, joins, leaves, sends and waits do nothing at all: no report, no error code, no
// datagram on the group's port.
TEST(Endpoint, RegisterAndUnregisterBeforeBindDoNothing) {
    RawUdp group("0.0.0.0", 9090);
    group.Join("232.121.218.196");
    const auto endpoint = New<RecordingEndpoint>();
    endpoint->Register("abc");
    endpoint->Unregister("abc");
    endpoint->SendMessageToGroup("abc", 1, "x");
    endpoint->SendMessageToIndividual("127.0.0.1", 1, "x");
    EXPECT_TRUE(endpoint->errors.empty());
    EXPECT_EQ(endpoint->LastErrorCode(), 0);
    std::string sender = "untouched";
    // An unbound wait returns an empty string at once and leaves the caller's sender string as it
    // was.
    EXPECT_EQ(endpoint->WaitForMessage(7, sender), "");
    EXPECT_EQ(sender, "untouched");
    EXPECT_FALSE(group.Receive(std::chrono::milliseconds(100)));
}

TEST(Endpoint, LeavingAGroupNeverJoinedReportsTwiceAndFails) {
    const auto endpoint = New<RecordingEndpoint>();
    endpoint->Bind(9090);
    // Leaving a group that the socket never joined fails like a bind: two reports, and the
    // endpoint ends up unbound.
    endpoint->Unregister("never joined");
    EXPECT_EQ(endpoint->errors, (std::vector<std::int32_t>{107, 107}));  // EADDRNOTAVAIL
    EXPECT_FALSE(endpoint->IsConnected());
}

// Each Bind makes a new socket, so memberships from the previous bind are not carried over.
TEST(Endpoint, SecondBindStartsWithoutMemberships) {
    const auto endpoint = New<RecordingEndpoint>();
    endpoint->Bind(9090);
    endpoint->Register("abc");
    endpoint->Bind(9090);
    EXPECT_TRUE(endpoint->IsConnected());
    endpoint->Unregister("abc");  // the new socket never joined
    EXPECT_EQ(endpoint->errors, (std::vector<std::int32_t>{107, 107}));
}

// A second Register of a group already joined is skipped, and one Unregister then leaves it for
// both names, because registrations are not counted.
TEST(Endpoint, RegisteringTwiceJoinsOnceAndOneUnregisterLeaves) {
    RawUdp sender("127.0.0.2", 4000);
    const auto endpoint = New<RecordingEndpoint>();
    endpoint->Bind(9090);
    endpoint->Register("abc");
    endpoint->Register("ABC");  // the same group, which the system would refuse to join again
    EXPECT_TRUE(endpoint->errors.empty());
    EXPECT_TRUE(endpoint->IsConnected());
    // Sent from a second loopback address, so the datagram is not the endpoint's own.
    sender.SendTo("232.121.218.196", 9090, Packet(1, "to the group"));
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return endpoint->messages.size() == 1; }));

    endpoint->Unregister("abc");
    EXPECT_TRUE(endpoint->errors.empty());
    sender.SendTo("232.121.218.196", 9090, Packet(2, "after the leave"));
    // This unicast datagram marks the end of the check: if the group datagram sent after the leave
    // had arrived, the second message would carry command 2.
    sender.SendTo("127.0.0.1", 9090, Packet(3, "to the member"));
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return endpoint->messages.size() == 2; }));
    EXPECT_EQ(endpoint->messages.back().command, 3);  // the group's datagram no longer arrives

    endpoint->Register("abc");  // and it can be joined again
    EXPECT_TRUE(endpoint->errors.empty());
}

// A join followed by its leave is silent and keeps the socket bound.
TEST(Endpoint, UnregisterLeavesTheGroup) {
    const auto endpoint = New<RecordingEndpoint>();
    endpoint->Bind(9090);
    endpoint->Register("abc");
    endpoint->Unregister("abc");
    EXPECT_TRUE(endpoint->errors.empty());
    EXPECT_TRUE(endpoint->IsConnected());
}

}  // namespace
}  // namespace tintcheck::testing
