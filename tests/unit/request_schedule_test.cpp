#include "serve/request_schedule.h"

#include <gtest/gtest.h>

#include "membership/token_bucket.h"
#include "serve/welcome_bucket.h"

namespace tintcheck::tool {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::time_point(seconds(1000));

// After a stall, the loop asks once and goes on one interval later, never in a burst.
TEST(RequestSchedule, NeverCatchesUpInABurst) {
    struct Case {
        Clock::duration late;  // how long after it was due the request went out
        Clock::duration next;  // when the next one is due, after the one due
    };
    for (const Case& c : {Case{milliseconds(0), seconds(10)}, Case{milliseconds(300), seconds(10)},
                          Case{seconds(10), seconds(20)}, Case{seconds(95), seconds(105)},
                          Case{std::chrono::hours(24), std::chrono::hours(24) + seconds(10)}}) {
        EXPECT_EQ(NextRequest(kStart, kStart + c.late, seconds(10)), kStart + c.next) << c.late.count();
    }
}

TEST(RequestSchedule, AnHourStalledSendsOneRequestThenTheUsualPace) {
    Clock::time_point due = kStart;
    std::vector<Clock::time_point> sent;
    for (Clock::time_point now = kStart + std::chrono::hours(1); now < kStart + std::chrono::hours(1) + seconds(30);
         now += milliseconds(250)) {
        if (now < due) continue;
        sent.push_back(now);
        due = NextRequest(due, now, seconds(10));
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1] - sent[0], seconds(10));
    EXPECT_EQ(sent[2] - sent[1], seconds(10));
}

TEST(TokenBucket, ABurstThenTheRate) {
    TokenBucket bucket(16, 16);
    int allowed = 0;
    for (int i = 0; i < 1000; ++i) allowed += bucket.Take(kStart) ? 1 : 0;
    EXPECT_EQ(allowed, 16);
    for (int i = 0; i < 1000; ++i) allowed += bucket.Take(kStart + seconds(1)) ? 1 : 0;
    EXPECT_EQ(allowed, 32);
    for (int i = 0; i < 1000; ++i) allowed += bucket.Take(kStart + seconds(100)) ? 1 : 0;
    EXPECT_EQ(allowed, 48);  // never more than the burst after a long rest
}

// New forged sources arrive far faster than the welcomes' rate while a member that spoke again
// (an agent answering each request) is heard now and then: the member is welcomed each time,
// and the welcomes in all stay within the burst and the rate.
TEST(WelcomeBucket, AFloodOfNewSourcesLeavesRoomForMembersThatSpokeAgain) {
    struct Case {
        const char* what;
        milliseconds floodEvery;  // one new source each
        milliseconds spokeAgainEvery;
    };
    for (const Case& c : {Case{"a flood", milliseconds(1), milliseconds(1000)},
                          Case{"a flood, answers often", milliseconds(1), milliseconds(100)},
                          Case{"no flood", milliseconds(100000), milliseconds(1000)}}) {
        SCOPED_TRACE(c.what);
        WelcomeBucket welcomes;
        const auto length = seconds(20);
        int welcomed = 0;
        int spokeAgain = 0;
        int spokeAgainWelcomed = 0;
        for (auto at = milliseconds(0); at < length; ++at) {
            if (at % c.floodEvery == milliseconds(0)) welcomed += welcomes.Take(kStart + at, false) ? 1 : 0;
            if (at % c.spokeAgainEvery == milliseconds(0)) {
                ++spokeAgain;
                spokeAgainWelcomed += welcomes.Take(kStart + at, true) ? 1 : 0;
            }
        }
        EXPECT_EQ(spokeAgainWelcomed, spokeAgain);
        EXPECT_LE(welcomed + spokeAgainWelcomed, WelcomeBucket::kBurst + WelcomeBucket::kPerSecond * 20);
    }
}

// New sources alone still get welcomes: the burst but its reserve, then the rate.
TEST(WelcomeBucket, NewSourcesAloneGetTheRate) {
    WelcomeBucket welcomes;
    int welcomed = 0;
    for (auto at = milliseconds(0); at < seconds(10); ++at) welcomed += welcomes.Take(kStart + at, false) ? 1 : 0;
    EXPECT_NEAR(welcomed, WelcomeBucket::kBurst - WelcomeBucket::kReserve + WelcomeBucket::kPerSecond * 10, 1);
}

}  // namespace
}  // namespace tintcheck::tool
