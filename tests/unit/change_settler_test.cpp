/*
 * Checks ChangeSettler by playing event loops in milliseconds from one common start: each news
 * time is passed to Noted, and the times at which Due reported that acting was due are compared
 * with an expected list. DueTimes checks Due every 100 ms, while DueTimesWakingAtNextDue sleeps
 * until the next news or NextDue's deadline, as the reactor does. Together the cases pin the
 * rules: act once a burst has been quiet for 200 ms, never twice within a second, and act anyway
 * once news has kept coming for a second.
 */
#include "network/change_settler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tintcheck {
namespace {

using std::chrono::milliseconds;

// The passes of an event loop 100 ms apart over `until`, with news at the times in `news`;
// returns the times at which acting was due.
std::vector<int> DueTimes(const std::vector<int>& news, int until) {
    ChangeSettler settler;
    const auto start = ChangeSettler::Clock::now();
    std::vector<int> due;
    std::size_t next = 0;
    // News due by a pass is noted before Due is asked at that pass. For the burst {0, 10, 50,
    // 120}, the quiet time ends at 120 + 200 = 320, so the first pass to act is 400.
    for (int t = 0; t <= until; t += 100) {
        while (next < news.size() && news[next] <= t) {
            settler.Noted(start + milliseconds(news[next]));
            ++next;
        }
        if (settler.Due(start + milliseconds(t))) due.push_back(t);
    }
    return due;
}

struct Case {
    const char* what;
    std::vector<int> news;
    int until;
    std::vector<int> due;
};

// In the flapping case, the first action at 200 forbids another until 1200, then one follows each
// second. The last flap, at 9750, is settled by 9950, but acting waits until 10200, a second after
// 9200.
TEST(ChangeSettler, ActsOnceABurstSettlesAndAtMostOnceASecond) {
    const Case cases[] = {
        {"no news, never", {}, 5000, {}},
        {"one change, after 200 ms of quiet", {0}, 3000, {200}},
        {"a burst, once, at the first pass 200 ms after its last news", {0, 10, 50, 120}, 3000, {400}},
        {"news that never stops, once its first is a second old", {0, 100, 200, 300, 400, 500, 600, 700, 800, 900,
                                                                 1000, 1100, 1200},
         1200, {1000}},
        {"two changes 400 ms apart, the second a second after the first action", {0, 400}, 3000, {200, 1200}},
        {"two changes far apart, each on its own", {0, 5000}, 6000, {200, 5200}},
        {"a link flapping every 250 ms for 10 s: once a second, and once more after it stops",
         [] {
             std::vector<int> flaps;
             for (int t = 0; t < 10000; t += 250) flaps.push_back(t);
             return flaps;
         }(),
         11000,
         {200, 1200, 2200, 3200, 4200, 5200, 6200, 7200, 8200, 9200, 10200}},
    };
    for (const Case& c : cases) EXPECT_EQ(DueTimes(c.news, c.until), c.due) << c.what;
}

// A loop that sleeps until news comes or the settler's next deadline, as the reactor does: it
// acts once per burst, as the passes above do, but at the moment the burst settles.
std::vector<int> DueTimesWakingAtNextDue(const std::vector<int>& news, int until) {
    ChangeSettler settler;
    const auto start = ChangeSettler::Clock::now();
    const auto at = [&](int ms) { return start + milliseconds(ms); };
    std::vector<int> due;
    std::size_t next = 0;
    // t jumps straight to the next wake-up rather than stepping. The loop ends once the wake-up
    // passes `until`, and until + 1 is chosen when nothing is pending.
    for (int t = 0; t <= until;) {
        while (next < news.size() && news[next] <= t) settler.Noted(at(news[next++]));
        if (settler.Due(at(t))) due.push_back(t);
        int wake = until + 1;
        if (next < news.size()) wake = news[next];
        // The deadline must lie strictly after t, or t would not advance.
        if (const auto deadline = settler.NextDue()) {
            const int ms = static_cast<int>(std::chrono::duration_cast<milliseconds>(*deadline - start).count());
            EXPECT_GT(ms, t) << "a deadline that is due now was not acted on";
            wake = std::min(wake, ms);
        }
        t = wake;
    }
    return due;
}

// Unlike the 100 ms passes, the burst {0, 10, 50, 120} is acted on at exactly 320, because the
// loop wakes on the deadline itself.
TEST(ChangeSettler, ALoopThatWakesOnlyAtNewsOrTheNextDeadlineActsAsSettledNeverEarlier) {
    const Case cases[] = {
        {"no news, never", {}, 5000, {}},
        {"one change, 200 ms later", {0}, 3000, {200}},
        {"a burst, 200 ms after its last news", {0, 10, 50, 120}, 3000, {320}},
        {"news every 100 ms, once its first is a second old", {0, 100, 200, 300, 400, 500, 600, 700, 800, 900,
                                                              1000, 1100, 1200},
         1200, {1000}},
        {"a change 400 ms after one acted on waits for the second to pass", {0, 400}, 3000, {200, 1200}},
    };
    for (const Case& c : cases) EXPECT_EQ(DueTimesWakingAtNextDue(c.news, c.until), c.due) << c.what;
}

}  // namespace
}  // namespace tintcheck
