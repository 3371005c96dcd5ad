// The order of delivery when several senders have several packets pending at once: one packet
// per sender per pass, senders in the order in which they were first heard.
#include "messaging/easy_udp_socket.h"

#include <gtest/gtest.h>

#include "support/fed_endpoint.h"
#include "support/packets.h"
#include "support/recording_endpoint.h"
#include "platform/ipv4_text.h"

namespace tintcheck::testing {
namespace {

using QueueFedEndpoint = Fed<RecordingEndpoint>;

TEST(ReceiveInterleaving, OnePacketPerSenderPerPassInFirstContactOrder) {
    const auto endpoint = New<QueueFedEndpoint>();
    endpoint->Arrive("10.0.0.2", Packet(1, "A1") + Packet(2, "A2"));
    endpoint->Arrive("10.0.0.1", Packet(1, "B1") + Packet(2, "B2") + Packet(3, "B3"));
    endpoint->Arrive("10.0.0.2", Packet(3, "A3"));
    endpoint->Poll();
    std::vector<std::string> order;
    for (const Message& message : endpoint->messages) order.push_back(message.data);
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "A2", "B2", "A3", "B3"}));
    // Both senders keep a buffer after being drained, and each buffer is left empty.
    EXPECT_EQ(endpoint->ReceiveBuffers().Count(), 2u);
    EXPECT_EQ(endpoint->ReceiveBuffers().Find(*ParseDottedDecimal("10.0.0.2"))->Pending(), "");
}

TEST(ReceiveInterleaving, ExceptionFromAHandlerKeepsThePacketAtTheHead) {
    const auto endpoint = New<QueueFedEndpoint>();
    bool thrown = false;
    endpoint->onMessage = [&](const Message& message) {
        // Fails only the first delivery of A2, so the retry succeeds.
        if (message.data == "A2" && !thrown) {
            thrown = true;
            throw RuntimeException("handler failed");
        }
    };
    endpoint->Arrive("10.0.0.2", Packet(1, "A1") + Packet(2, "A2") + Packet(3, "A3"));
    EXPECT_THROW(endpoint->Poll(), RuntimeException);
    // The failed packet and everything behind it stay pending in order.
    EXPECT_EQ(endpoint->ReceiveBuffers().Find(*ParseDottedDecimal("10.0.0.2"))->Pending(), Packet(2, "A2") + Packet(3, "A3"));

    endpoint->Arrive("10.0.0.2", Packet(4, "A4"));
    endpoint->Poll();
    std::vector<std::string> order;
    for (const Message& message : endpoint->messages) order.push_back(message.data);
    // The record holds A2 twice: once for the delivery that threw and once when it was delivered
    // again on the next Poll.
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "A2", "A2", "A3", "A4"}));
    EXPECT_EQ(endpoint->ReceiveBuffers().Find(*ParseDottedDecimal("10.0.0.2"))->Pending(), "");
}

}  // namespace
}  // namespace tintcheck::testing
