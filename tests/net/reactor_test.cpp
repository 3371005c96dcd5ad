// The one event loop: timers and watched handles served by the same wait as the sockets, a
// DoEvents wait that serves them but delivers no datagram, and a Run that sees a stop or a
// failed socket within one turn, however much waits.
#include "platform/reactor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console_application.h"
#include "support/raw_udp.h"
#include "support/recording_endpoint.h"

namespace tintcheck::testing {
namespace {

using Clock = Reactor::Clock;
using std::chrono::milliseconds;

class ReactorTest : public ::testing::Test {
protected:
    // Binds a plain socket and records a non-fatal failure if binding did not succeed.
    Ref<PlainUdpSocket> BoundSocket(int port) {
        auto socket = New<PlainUdpSocket>();
        socket->SetPort(port);
        socket->Connect();
        EXPECT_TRUE(socket->IsConnected());
        return socket;
    }

    Reactor& reactor = Reactor::Current();
    // Run checks this flag; handlers set it to end Run before its deadline.
    std::atomic<bool> stop{false};
    RawUdp peer{"127.0.0.2", 4000};
};

TEST_F(ReactorTest, TimersRunOnceEachInDeadlineOrderNeverBeforeTheirTimeAndNotWhenCancelled) {
    const auto start = Clock::now();
    std::vector<std::pair<int, Clock::time_point>> ran;
    const auto at = [&](int ms) {
        return reactor.At(start + milliseconds(ms), [&ran, ms] { ran.emplace_back(ms, Clock::now()); });
    };
    // Created out of deadline order (60 before 20), so Run must order by deadline, not by
    // creation. The 40 ms timer is cancelled explicitly, and the 30 ms one by its Registration
    // going out of scope.
    const Reactor::Registration late = at(60);
    const Reactor::Registration early = at(20);
    Reactor::Registration cancelled = at(40);
    cancelled.Cancel();
    {
        const Reactor::Registration gone = at(30);  // dropped before it is due
    }
    reactor.Run(start + milliseconds(150), stop);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].first, 20);
    EXPECT_EQ(ran[1].first, 60);
    // Each timer ran no earlier than its deadline.
    for (const auto& [ms, when] : ran) EXPECT_GE(when, start + milliseconds(ms));
    EXPECT_FALSE(late.Active());  // a timer runs once
}

TEST_F(ReactorTest, AWatchedHandleRunsItsCallbackOnceReadableAndTheWaitEndsForIt) {
    RawUdp watched{"127.0.0.3", 5000};
    int readable = 0;
    const Reactor::Registration watch = reactor.Watch(watched.Descriptor(), [&] {
        ++readable;
        // Drains the datagram, so the callback runs once, and sets stop to end Run.
        static_cast<void>(watched.Receive(milliseconds(0)));
        stop = true;
    });
    std::thread sender([&] {
        // The delay makes Run already be blocked when the datagram arrives.
        std::this_thread::sleep_for(milliseconds(30));
        peer.SendTo("127.0.0.3", 5000, "news");
    });
    const auto start = Clock::now();
    reactor.Run(start + milliseconds(5000), stop);
    sender.join();
    EXPECT_EQ(readable, 1);
    EXPECT_LT(Clock::now() - start, milliseconds(2000));  // woken by the handle, not the deadline
}

TEST_F(ReactorTest, DoEventsWaitServesTimersButDeliversNoDatagram) {
    const Ref<ConsoleApplication> application = New<ConsoleApplication>();
    const auto socket = BoundSocket(9001);
    const auto start = Clock::now();
    std::vector<std::string> seen;
    socket->onEvent = [&](const std::string& event) { seen.push_back(event); };
    const Reactor::Registration timer = reactor.At(start + milliseconds(40), [&] {
        seen.push_back("timer");
    });
    std::thread sender([&] {
        std::this_thread::sleep_for(milliseconds(10));
        peer.SendTo("127.0.0.1", 9001, "during the wait");
    });
    // Waits the full 100 ms: the 40 ms timer fires, but the datagram that arrived at 10 ms stays
    // queued.
    application->DoEvents(100);
    sender.join();
    EXPECT_GE(Clock::now() - start, milliseconds(100));
    EXPECT_EQ(seen, std::vector<std::string>{"timer"});
    // A zero-length DoEvents then delivers the datagram that was held back.
    application->DoEvents(0);
    EXPECT_EQ(seen, (std::vector<std::string>{"timer", "DataAvailable"}));
}

TEST_F(ReactorTest, RunSeesAStopWithinOneTurnWhileAFloodWaits) {
    const auto socket = BoundSocket(9001);
    // 300 datagrams queue before Run starts. The handler sets stop on the first event, and Run
    // must return after at most one batch of kBatch events.
    for (int i = 0; i < 300; ++i) peer.SendTo("127.0.0.1", 9001, "flood " + std::to_string(i));
    ASSERT_TRUE(socket->WaitForDatagram(1000));
    socket->onEvent = [&](const std::string&) { stop = true; };
    reactor.Run(Clock::now() + milliseconds(5000), stop);
    EXPECT_GE(socket->events.size(), 1u);
    EXPECT_LE(socket->events.size(), static_cast<std::size_t>(Reactor::kBatch));
}

TEST_F(ReactorTest, RunEndsAtOnceWhenASocketStopsBeingConnected) {
    const auto socket = BoundSocket(9001);
    peer.SendTo("127.0.0.1", 9001, "last");
    // Closing from inside the handler must end Run long before its 5 s deadline.
    socket->onEvent = [&](const std::string&) { socket->Close(); };
    const auto start = Clock::now();
    reactor.Run(start + milliseconds(5000), stop);
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    EXPECT_FALSE(socket->IsConnected());
}

TEST_F(ReactorTest, ASocketThatATimerDestroysIsNotTouchedAgainInThatTurn) {
    auto socket = BoundSocket(9001);
    int events = 0;
    socket->onEvent = [&events](const std::string&) { ++events; };
    peer.SendTo("127.0.0.1", 9001, "waiting");
    ASSERT_TRUE(socket->WaitForDatagram(1000));
    // Due in the same turn that finds the socket readable: the sanitizers' build sees any touch.
    const Reactor::Registration timer = reactor.At(Clock::now(), [&] {
        // Drops the socket during the turn that already found it readable; its handler must not
        // run afterwards, so events stays 0.
        socket.Release();
        stop = true;
    });
    reactor.Run(Clock::now() + milliseconds(1000), stop);
    EXPECT_FALSE(socket);
    EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace tintcheck::testing
