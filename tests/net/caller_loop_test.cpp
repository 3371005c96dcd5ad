// The library in the caller's own loop: the handles to wait on, and ProcessReady taking what
// waits in bounded batches, leaving the rest readable for the next call.
#include "platform/caller_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/raw_udp.h"
#include "support/recording_endpoint.h"

namespace tintcheck::testing {
namespace {

class CallerLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        socket->SetPort(9001);
        socket->Connect();
        ASSERT_TRUE(socket->IsConnected());
    }

    void Send(int count) {
        for (int i = 0; i < count; ++i) peer.SendTo("127.0.0.1", 9001, "datagram " + std::to_string(i));
    }

    bool Readable() {
        return socket->WaitForDatagram(0);
    }

    Ref<PlainUdpSocket> socket = New<PlainUdpSocket>();
    RawUdp peer{"127.0.0.2", 4000};
};

TEST_F(CallerLoopTest, ReportsTheHandleOfEachConnectedSocketAndWhenTheSetChanges) {
    EXPECT_EQ(CallerLoop::Handles(), std::vector<SocketHandle>{socket->NativeHandle()});
    const std::uint64_t before = CallerLoop::ConnectionChanges();
    socket->Close();
    EXPECT_NE(CallerLoop::ConnectionChanges(), before);
    EXPECT_TRUE(CallerLoop::Handles().empty());
}

TEST_F(CallerLoopTest, TakesWhatWaitsUpToTheBatchInOneCallAndLeavesTheRestReadable) {
    struct Case {
        int sent;
        int firstCall;  // queued after one ProcessReady
        int calls;      // ProcessReady calls until the handle is no longer readable
    };
    const Case cases[] = {
        {5, 5, 1},
        {CallerLoop::kBatch + 10, CallerLoop::kBatch, 2},
        {200, CallerLoop::kBatch, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        socket->Purge();
        Send(c.sent);
        EXPECT_TRUE(CallerLoop::ProcessReady());
        EXPECT_EQ(socket->PacketsAvailable(), c.firstCall);
        int calls = 1;
        for (; Readable(); ++calls) CallerLoop::ProcessReady();  // as the caller's loop does
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(socket->PacketsAvailable(), c.sent);
    }
}

// A batch crosses the boundaries of one call's batch and mixes the largest datagram with small
// ones: each arrives whole, with its own sender, in the order sent, and raises its own event.
TEST_F(CallerLoopTest, EveryDatagramOfABatchArrivesIntactWithItsSenderAndInOrder) {
    constexpr std::size_t kLargest = 65507;  // the most an IPv4 datagram carries
    const std::size_t sizes[] = {1, kLargest, 3, 1032, kLargest, 8, 200};
    const char* const addresses[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<RawUdp>> senders;
    for (const char* address : addresses) senders.push_back(std::make_unique<RawUdp>(address, 0));
    socket->SetReceiveBufferSize(16 << 20);  // holds the largest of 200 without a drop
    for (const int count : {1, 63, 64, 65, 200}) {
        SCOPED_TRACE(count);
        socket->events.clear();
        std::vector<std::tuple<std::string, int, std::string>> sent;
        for (int i = 0; i < count; ++i) {
            const std::size_t from = static_cast<std::size_t>(i) % std::size(addresses);
            std::string bytes = std::to_string(1000 + i);
            bytes.resize(sizes[static_cast<std::size_t>(i) % std::size(sizes)], static_cast<char>('a' + i % 26));
            senders[from]->SendTo("127.0.0.1", 9001, bytes);
            sent.emplace_back(addresses[from], senders[from]->Port(), std::move(bytes));
        }
        do CallerLoop::ProcessReady();
        while (Readable());
        std::vector<std::tuple<std::string, int, std::string>> received;
        while (const Ref<Datagram> datagram = socket->Read()) {
            received.emplace_back(datagram->Address, datagram->Port, datagram->Data);
        }
        EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size();
        EXPECT_EQ(socket->events, std::vector<std::string>(static_cast<std::size_t>(count), "DataAvailable"));
    }
}

TEST_F(CallerLoopTest, ADeadlineIsNowOnlyWhileAnEventWaitsToBeRaised) {
    EXPECT_FALSE(CallerLoop::NextDeadline());
    socket->Write("127.0.0.2:4000", "out");  // its completion waits for the next poll
    EXPECT_TRUE(CallerLoop::NextDeadline());
    CallerLoop::ProcessReady();
    EXPECT_EQ(socket->events, std::vector<std::string>{"SendComplete"});
    EXPECT_FALSE(CallerLoop::NextDeadline());
}

}  // namespace
}  // namespace tintcheck::testing
