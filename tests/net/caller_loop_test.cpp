// The library in the caller's own loop: the handles to wait on, and ProcessReady taking what
// waits in bounded batches, leaving the rest readable for the next call.
#include "platform/caller_loop.h"

#include <gtest/gtest.h>

#include "platform/event_loop.h"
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
        const SocketHandle handle = socket->NativeHandle();
        bool ready = false;
        EXPECT_EQ(EventLoop::WaitReadable(&handle, 1, 0, &ready), 0);
        return ready;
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
        bool readableAfter;
    };
    const Case cases[] = {
        {5, 5, false},
        {CallerLoop::kBatch + 10, CallerLoop::kBatch, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        socket->Purge();
        Send(c.sent);
        EXPECT_TRUE(CallerLoop::ProcessReady());
        EXPECT_EQ(socket->PacketsAvailable(), c.firstCall);
        EXPECT_EQ(Readable(), c.readableAfter);
        CallerLoop::ProcessReady();  // the caller's loop calls again while readable
        EXPECT_EQ(socket->PacketsAvailable(), c.sent);
        EXPECT_FALSE(Readable());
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
