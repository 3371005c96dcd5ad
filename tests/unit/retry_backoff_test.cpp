#include "network/retry_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace tintcheck {
namespace {

using std::chrono::milliseconds;

// Runs the agent's loop in 100 ms passes over `until` and returns when attempts were due,
// with the endpoint connected from `connectedFrom` on.
std::vector<int> AttemptTimes(int until, int connectedFrom = 1 << 30) {
    RetryBackoff backoff;
    const auto start = RetryBackoff::Clock::now();
    std::vector<int> attempts;
    for (int t = 0; t <= until; t += 100) {
        if (backoff.Due(t >= connectedFrom, start + milliseconds(t))) attempts.push_back(t);
    }
    return attempts;
}

TEST(RetryBackoff, WaitsOneSecondThenDoublesUpToThirty) {
    EXPECT_EQ(AttemptTimes(130000),
              (std::vector<int>{1000, 3100, 7200, 15300, 31400, 61500, 91600, 121700}));
}

TEST(RetryBackoff, NothingIsDueWhileConnected) { EXPECT_TRUE(AttemptTimes(100000, 0).empty()); }

TEST(RetryBackoff, StartsOverAfterASuccess) {
    RetryBackoff backoff;
    const auto start = RetryBackoff::Clock::now();
    auto at = [&](int ms, bool connected) { return backoff.Due(connected, start + milliseconds(ms)); };
    EXPECT_FALSE(at(0, false));
    EXPECT_TRUE(at(1000, false));
    EXPECT_FALSE(at(1100, false));
    EXPECT_TRUE(at(3100, false));
    EXPECT_FALSE(at(3200, true));   // the attempt held
    EXPECT_FALSE(at(50000, false)); // failed again much later: one second from now
    EXPECT_TRUE(at(51000, false));
}

// A turn that runs only when the failure is seen and then at NextAttempt, as the reactor runs
// the agent's: an attempt that fails again is looked at once more at once, which starts its wait.
TEST(RetryBackoff, ALoopThatWakesAtTheNextAttemptTriesOnTheSchedule) {
    RetryBackoff backoff;
    const auto start = RetryBackoff::Clock::now();
    std::vector<int> attempts;
    for (int t = 0; t <= 130000;) {
        if (backoff.Due(false, start + milliseconds(t))) attempts.push_back(t);
        const auto next = backoff.NextAttempt();
        if (!next) continue;  // failed again: looked at now
        t = static_cast<int>(std::chrono::duration_cast<milliseconds>(*next - start).count());
    }
    EXPECT_EQ(attempts, (std::vector<int>{1000, 3000, 7000, 15000, 31000, 61000, 91000, 121000}));
    EXPECT_FALSE(backoff.Due(true, start));
    EXPECT_FALSE(backoff.NextAttempt());  // holding: nothing to wait for
}

}  // namespace
}  // namespace tintcheck
