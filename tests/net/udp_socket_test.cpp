// The platform socket on its own, on real sockets.
#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <ostream>

#include "support/raw_udp.h"
#include "support/recording_endpoint.h"

namespace tintcheck::testing {
namespace {

TEST(UdpSocket, LargestDatagramIsSentWhole) {
    RawUdp peer("127.0.0.1", 9090);
    const auto socket = New<PlainUdpSocket>();
    socket->SetPort(9091);
    socket->Connect();
    socket->Write("127.0.0.1:9090", std::string(65507, 'y'));
    const auto received = peer.Receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data.size(), 65507u);
    EXPECT_TRUE(socket->IsConnected());
}

TEST(UdpSocket, OnePollTakesOneDatagramAndEmptyOnesNeverQueue) {
    const auto socket = New<PlainUdpSocket>();
    socket->SetPort(9090);
    socket->Connect();
    RawUdp peer("127.0.0.2", 4000);
    peer.SendTo("127.0.0.1", 9090, "");
    peer.SendTo("127.0.0.1", 9090, "first");
    peer.SendTo("127.0.0.1", 9090, "second");

    socket->Poll();  // takes the empty datagram and drops it
    EXPECT_EQ(socket->PacketsAvailable(), 0);
    EXPECT_TRUE(socket->events.empty());
    socket->Poll();
    EXPECT_EQ(socket->PacketsAvailable(), 1);
    socket->Poll();
    EXPECT_EQ(socket->PacketsAvailable(), 2);
    EXPECT_EQ(socket->events, (std::vector<std::string>{"DataAvailable", "DataAvailable"}));

    const Ref<Datagram> first = socket->Read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Address, "127.0.0.2");
    EXPECT_EQ(first->Port, 4000);
    EXPECT_EQ(first->Data, "first");
    EXPECT_EQ(socket->PacketsAvailable(), 1);
    EXPECT_EQ(socket->Read()->Data, "second");
    EXPECT_FALSE(socket->Read());
}

TEST(UdpSocket, WaitsForADatagramWithoutTakingIt) {
    const auto socket = New<PlainUdpSocket>();
    EXPECT_FALSE(socket->WaitForDatagram(10));  // not bound
    socket->SetPort(9090);
    socket->Connect();
    EXPECT_FALSE(socket->WaitForDatagram(20));
    RawUdp peer("127.0.0.2", 4000);
    peer.SendTo("127.0.0.1", 9090, "waiting");
    EXPECT_TRUE(socket->WaitForDatagram(1000));
    EXPECT_TRUE(socket->WaitForDatagram(0));  // still there: waiting takes nothing
    socket->Poll();
    EXPECT_EQ(socket->Read()->Data, "waiting");
    EXPECT_FALSE(socket->WaitForDatagram(0));
}

TEST(UdpSocket, AsksForAReceiveBufferAndTellsWhatItGot) {
    // More than the system's cap, whatever this host set it to: only a request that goes past
    // the cap, where the process may, gets all of it.
    int cap = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> cap;
    const int asked = static_cast<int>(std::clamp(2 * static_cast<long long>(cap), 4LL << 20, 1LL << 28));
    const auto socket = New<PlainUdpSocket>();
    socket->SetReceiveBufferSize(asked);
    EXPECT_EQ(socket->ReceiveBufferSize(), 0);  // applied when bound
    socket->SetPort(9090);
    socket->Connect();
    // As root the system's cap does not apply; otherwise it gives what net.core.rmem_max allows.
    if (geteuid() == 0) {
        EXPECT_EQ(socket->ReceiveBufferSize(), asked) << "net.core.rmem_max is " << cap;
    }
    EXPECT_GT(socket->ReceiveBufferSize(), 0);
    socket->Connect();  // and again on every bind
    EXPECT_GT(socket->ReceiveBufferSize(), 0);
}

TEST(UdpSocket, RaisesAtMostOneEventPerPoll) {
    const auto socket = New<PlainUdpSocket>();
    socket->SetPort(9090);
    socket->Connect();
    RawUdp peer("127.0.0.2", 4000);
    socket->Write("127.0.0.2:4000", "out");
    EXPECT_TRUE(socket->events.empty());  // SendComplete waits for a poll
    peer.SendTo("127.0.0.1", 9090, "in");
    socket->Poll();
    EXPECT_EQ(socket->events, (std::vector<std::string>{"DataAvailable"}));
    socket->Poll();
    EXPECT_EQ(socket->events, (std::vector<std::string>{"DataAvailable", "SendComplete"}));
    socket->Poll();
    EXPECT_EQ(socket->events.size(), 2u);
}

TEST(UdpSocket, FailureRaisesErrorWithinTheFailingCall) {
    const auto socket = New<PlainUdpSocket>();
    std::int32_t codeSeenByHandler = -1;
    socket->onEvent = [&](const std::string&) { codeSeenByHandler = socket->LastErrorCode(); };
    socket->Write("127.0.0.1", "x");  // not bound
    EXPECT_EQ(socket->events, (std::vector<std::string>{"Error"}));
    EXPECT_EQ(codeSeenByHandler, 106);
    EXPECT_FALSE(socket->JoinMulticastGroup("224.1.2.3"));
    EXPECT_EQ(socket->events.size(), 2u);
}

TEST(UdpSocket, WritesToHostNamesAndExplicitPorts) {
    RawUdp peer("127.0.0.1", 5000);
    const auto socket = New<PlainUdpSocket>();
    socket->SetPort(9090);
    socket->Connect();
    socket->Write("localhost:5000", "by name");
    auto received = peer.Receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data, "by name");
    EXPECT_EQ(received->port, 9090);
    socket->Write(Datagram("127.0.0.1", 5000, "as datagram"));
    received = peer.Receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data, "as datagram");
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_EQ(socket->LastErrorCode(), 0);
}

// A send that fails for its destination, or for a condition that passes, is reported as before
// but leaves the socket bound: it still receives and still reaches every other destination.

struct SendFailureCase {
    const char* name;
    const char* destination;
    const char* setup;  // a shell command run first (a firewall, a route), or none
    std::int32_t code;
};

std::ostream& operator<<(std::ostream& out, const SendFailureCase& c) { return out << c.name; }

class SendFailure : public ::testing::TestWithParam<SendFailureCase> {};

TEST_P(SendFailure, FailsThatSendOnly) {
    if (GetParam().setup != nullptr) {
        ASSERT_EQ(std::system(GetParam().setup), 0) << GetParam().setup;
    }
    const auto socket = New<PlainUdpSocket>();
    socket->SetPort(9090);
    socket->Connect();
    std::int32_t codeSeenByHandler = -1;
    socket->onEvent = [&](const std::string&) { codeSeenByHandler = socket->LastErrorCode(); };
    socket->Write(GetParam().destination, "x");
    EXPECT_EQ(socket->events, (std::vector<std::string>{"Error"}));
    EXPECT_EQ(codeSeenByHandler, GetParam().code);
    EXPECT_EQ(socket->LastErrorCode(), GetParam().code);
    EXPECT_TRUE(socket->IsConnected());

    RawUdp peer("127.0.0.2", 4000);
    socket->Write("127.0.0.2:4000", "still sending");
    const auto received = peer.Receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data, "still sending");
    peer.SendTo("127.0.0.1", 9090, "still receiving");
    ASSERT_TRUE(PollUntil(*socket, [&] { return socket->PacketsAvailable() == 1; }));
    EXPECT_EQ(socket->Read()->Data, "still receiving");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SendFailure,
    ::testing::Values(SendFailureCase{"NoRoute", "198.18.5.5", nullptr, 103},
                      SendFailureCase{"UnknownHostName", "no-such-host.invalid", nullptr, 65},
                      SendFailureCase{"LocalFirewall", "127.0.0.5",
                                      "nft -f - <<'EOF'\ntable ip test {\n chain out {\n"
                                      " type filter hook output priority 0;\n ip daddr 127.0.0.5 drop\n }\n}\nEOF",
                                      107},
                      // The system refuses a send along a blackhole route with EINVAL.
                      SendFailureCase{"BlackholeRoute", "203.0.113.7", "ip route add blackhole 203.0.113.0/24", 22}),
    [](const ::testing::TestParamInfo<SendFailureCase>& param) { return std::string(param.param.name); });

TEST(UdpSocket, BindsToTheChosenInterfaceOnly) {
    const auto socket = New<PlainUdpSocket>();
    socket->SetNetworkInterface("127.0.0.2");
    socket->SetPort(9090);
    socket->Connect();
    ASSERT_TRUE(socket->IsConnected());
    RawUdp peer("127.0.0.3", 4000);
    peer.SendTo("127.0.0.1", 9090, "elsewhere");  // no socket there: refused by the system
    peer.SendTo("127.0.0.2", 9090, "here");
    ASSERT_TRUE(PollUntil(*socket, [&] { return socket->PacketsAvailable() == 1; }));
    EXPECT_EQ(socket->Read()->Data, "here");

    const auto nowhere = New<PlainUdpSocket>();
    nowhere->SetNetworkInterface("198.18.0.99");  // no such local address
    nowhere->Connect();
    EXPECT_EQ(nowhere->LastErrorCode(), 107);
    EXPECT_FALSE(nowhere->IsConnected());
    nowhere->SetNetworkInterface("eth0");  // not an address at all
    nowhere->Connect();
    EXPECT_EQ(nowhere->LastErrorCode(), 107);
}

}  // namespace
}  // namespace tintcheck::testing
