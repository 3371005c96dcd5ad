// Sending messages, delivering them, and the synchronous wait, on real sockets.
#include "messaging/easy_udp_socket.h"

#include <gtest/gtest.h>

#include "platform/console_application.h"
#include "support/packets.h"
#include "support/raw_udp.h"
#include "support/recording_endpoint.h"
#include "support/wire_capture.h"
#include "platform/ipv4_text.h"

namespace tintcheck::testing {
namespace {

class MessageExchangeTest : public ::testing::Test {
protected:
    // Reduces the recorded messages to their data in arrival order, for tests that check only
    // which payloads arrived and in what sequence.
    std::vector<std::string> DeliveredData() const {
        std::vector<std::string> data;
        for (const Message& message : endpoint->messages) data.push_back(message.data);
        return data;
    }

    // Only the test whose handler runs the event loop from inside a delivery uses this.
    Ref<ConsoleApplication> application = New<ConsoleApplication>();
    Ref<RecordingEndpoint> endpoint = New<RecordingEndpoint>();
    // Both senders use port 4000 but different addresses; the endpoint keeps one buffer per
    // address, so A's and B's bytes never share a buffer.
    RawUdp a{"127.0.0.2", 4000};
    RawUdp b{"127.0.0.3", 4000};
};

TEST_F(MessageExchangeTest, IndividualMessageIsOneNineByteDatagramFromAndToTheOwnPort) {
    WireCapture wire;
    // The bound port is also the destination port: the last checks show the individual message
    // both leaves from and goes to 9090.
    endpoint->Bind(9090);
    endpoint->SendMessageToIndividual("127.0.0.2", 0, "S");
    const auto sent = wire.Next();
    ASSERT_TRUE(sent);
    // Nine bytes in all: the 8-byte header followed by the one data byte.
    EXPECT_EQ(sent->payload, std::string("\0\0\0\x09\0\0\0\0S", 9));
    EXPECT_EQ(sent->destination, "127.0.0.2");
    EXPECT_EQ(sent->destinationPort, 9090);
    EXPECT_EQ(sent->sourcePort, 9090);
    EXPECT_EQ(sent->ttl, 255);
}

TEST_F(MessageExchangeTest, GroupMessageGoesToTheGroupAddressWithoutRegistering) {
    WireCapture wire;
    endpoint->Bind(9090);
    // Empty data still yields a whole 8-byte packet. The endpoint never called Register, yet the
    // group send succeeds without error.
    endpoint->SendMessageToGroup("abc", -101, "");
    const auto sent = wire.Next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->destination, "232.121.218.196");
    EXPECT_EQ(sent->destinationPort, 9090);
    EXPECT_EQ(sent->payload, Packet(-101));
    EXPECT_EQ(sent->ttl, 255);
    EXPECT_TRUE(endpoint->errors.empty());
}

TEST_F(MessageExchangeTest, NothingIsSentBeforeBind) {
    WireCapture wire;
    endpoint->SendMessageToGroup("abc", 1, "x");
    endpoint->SendMessageToIndividual("127.0.0.2", 1, "x");
    // Waits 100 ms for any datagram: an unbound endpoint sends neither the group nor the
    // individual message, and records no error for either.
    EXPECT_FALSE(wire.Next(std::chrono::milliseconds(100)));
    EXPECT_TRUE(endpoint->errors.empty());
}

TEST_F(MessageExchangeTest, EachMessageIsRaisedOnceWithTheSenderAddress) {
    endpoint->Bind(9090);
    a.SendTo("127.0.0.1", 9090, Packet(-3, std::string("\0z", 2)));
    // PollUntil drives the endpoint until the predicate holds; the five extra polls that follow
    // would expose a second delivery of the same datagram.
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return !endpoint->messages.empty(); }));
    for (int i = 0; i < 5; ++i) endpoint->Poll();
    EXPECT_EQ(endpoint->messages, (std::vector<Message>{{"127.0.0.2", -3, std::string("\0z", 2)}}));
}

TEST_F(MessageExchangeTest, WaitTakesTheAwaitedMessageAndDropsTheOthers) {
    endpoint->Bind(9090);
    // Four datagrams queue before the wait starts. Only B's packet with command 7 and nonempty
    // data ends it, and the three from A are consumed and discarded.
    a.SendTo("127.0.0.1", 9090, Packet(5, "other"));
    a.SendTo("127.0.0.1", 9090, Packet(7, ""));  // no data: cannot end the wait
    a.SendTo("127.0.0.1", 9090, Packet(-101));   // membership commands are dropped too
    b.SendTo("127.0.0.1", 9090, Packet(7, "ab"));
    std::string sender;
    // The wait returns the awaited data and writes the sender's address into its out parameter.
    EXPECT_EQ(endpoint->WaitForMessage(7, sender), "ab");
    EXPECT_EQ(sender, "127.0.0.3");
    // Packets the wait consumed, kept or dropped, are never raised as messages.
    EXPECT_TRUE(endpoint->messages.empty());

    a.SendTo("127.0.0.1", 9090, Packet(5, "after"));  // events flow again
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return !endpoint->messages.empty(); }));
    EXPECT_EQ(endpoint->messages, (std::vector<Message>{{"127.0.0.2", 5, "after"}}));
}

// A socket whose every event runs an action: it lets something happen in the middle of a wait.
class ActionSocket : public UDPSocket {
public:
    std::function<void()> action;

protected:
    void Event_DataAvailable() override {
        static_cast<void>(Read());
        if (action) action();
    }
};

TEST_F(MessageExchangeTest, SocketErrorEndsTheWaitWithNothing) {
    endpoint->Bind(9090);
    const auto trigger = New<ActionSocket>();
    trigger->SetPort(9091);
    trigger->Connect();
    // Runs from inside the wait: 65500 data bytes plus the 8-byte header make 65508, one more than
    // the 65507-byte datagram that is sent whole elsewhere, so this send fails and that failure
    // ends the wait.
    trigger->action = [&] { endpoint->SendMessageToIndividual("127.0.0.2", 1, std::string(65500, 'x')); };
    a.SendTo("127.0.0.1", 9091, "go");
    std::string sender = "untouched";
    // A wait ended by an error returns an empty string and leaves the sender out parameter
    // untouched.
    EXPECT_EQ(endpoint->WaitForMessage(7, sender), "");
    EXPECT_EQ(sender, "untouched");
    // Exactly one error is recorded, from that single failed send.
    EXPECT_EQ(endpoint->errors, (std::vector<std::int32_t>{40}));
}

TEST_F(MessageExchangeTest, HandlerThatWaitsGetsAPacketAlreadyBehindItsOwn) {
    endpoint->Bind(9090);
    std::string awaited;
    endpoint->onMessage = [&](const Message& message) {
        if (message.data == "A1") {
            std::string sender;
            awaited = endpoint->WaitForMessage(9, sender) + " from " + sender;
        }
    };
    // All three packets travel in one datagram, so zz and A3 are already in A's buffer when the
    // handler for A1 starts waiting for command 9.
    a.SendTo("127.0.0.1", 9090, Packet(1, "A1") + Packet(9, "zz") + Packet(3, "A3"));
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return !awaited.empty(); }));
    EXPECT_EQ(awaited, "zz from 127.0.0.2");
    a.SendTo("127.0.0.1", 9090, Packet(4, "A4"));
    // Two deliveries means A1 and A4, since the wait took zz.
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return endpoint->messages.size() == 2; }));
    // A3 arrived during the wait and was dropped; nothing was delivered twice.
    EXPECT_EQ(DeliveredData(), (std::vector<std::string>{"A1", "A4"}));
    // A's buffer ends up empty: the wait consumed the bytes behind A1 rather than leaving them to
    // be parsed again.
    EXPECT_EQ(endpoint->ReceiveBuffers().Find(*ParseDottedDecimal("127.0.0.2"))->Pending(), "");
}

TEST_F(MessageExchangeTest, HandlerThatRunsTheEventLoopKeepsEveryPacketOnceAndInOrder) {
    endpoint->Bind(9090);
    bool nested = false;
    endpoint->onMessage = [&](const Message& message) {
        // The flag lets only the first A1 delivery run the loop, so the handler never nests inside
        // itself.
        if (message.data == "A1" && !nested) {
            nested = true;
            application->DoEvents(0);  // reads B's datagram and parses inside this delivery
        }
    };
    b.SendTo("127.0.0.1", 9090, Packet(1, "B0"));
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return endpoint->messages.size() == 1; }));
    // A's three packets arrive in one datagram and B's two in another. The expected order puts B1
    // right after A1, because the nested loop reads B's datagram during A1's delivery.
    a.SendTo("127.0.0.1", 9090, Packet(1, "A1") + Packet(2, "A2") + Packet(3, "A3"));
    b.SendTo("127.0.0.1", 9090, Packet(1, "B1") + Packet(2, "B2"));
    ASSERT_TRUE(PollUntil(*endpoint, [&] { return endpoint->messages.size() == 6; }));
    // Extra polls after six messages would expose any packet delivered twice.
    for (int i = 0; i < 5; ++i) endpoint->Poll();
    EXPECT_TRUE(nested);
    EXPECT_EQ(DeliveredData(), (std::vector<std::string>{"B0", "A1", "B1", "A2", "B2", "A3"}));
}

}  // namespace
}  // namespace tintcheck::testing
