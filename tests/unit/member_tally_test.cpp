/*
 * Checks the two parts of member discovery. AskTimes plans when to send requests during a wait,
 * and MemberTally counts what each address sent. Heard takes an address, a command, its data and
 * the time heard. InAddressOrder then gives one record per address that showed a sign of life, and
 * LastNewMember gives when the last new address appeared.
 */
#include "members/member_tally.h"

#include <gtest/gtest.h>

#include "membership/wire.h"

namespace tintcheck::tool {
namespace {

using std::chrono::milliseconds;

// Gaps start at 250 ms and double, so the times for 2500 ms are 0, 250, 750 and 1750. The next
// time, 3750, is past the wait. For 300000 ms, index 7 is 31750 and index 8 is 63750, a gap of
// 32000. The gap after that would be 64000 and is held to 60000.
TEST(AskTimes, AtOnceThenAtDoublingIntervalsOfAtMostAMinute) {
    EXPECT_EQ(AskTimes(milliseconds(2500)),
              (std::vector<milliseconds>{milliseconds(0), milliseconds(250), milliseconds(750), milliseconds(1750)}));
    const auto long_wait = AskTimes(milliseconds(300000));
    EXPECT_EQ(long_wait[8] - long_wait[7], milliseconds(32000));
    EXPECT_EQ(long_wait[9] - long_wait[8], milliseconds(60000));  // capped
    EXPECT_EQ(long_wait.back(), milliseconds(243750));
    // For 500 ms only 0 and 250 fit, since the next time would be 750.
    EXPECT_EQ(AskTimes(milliseconds(500)).size(), 2u);
}

TEST(MemberTally, CountsAnswersAndGreetingsAndTellsAgentsFromOtherPrograms) {
    MemberTally tally;
    const auto t0 = MemberTally::Clock::now();
    // Times rise by 1 ms per call so LastNewMember can be pinned to one exact call.
    tally.Heard("198.18.0.20", kMemberJoin, "", t0);
    tally.Heard("198.18.0.9", kMemberJoin, "", t0 + milliseconds(1));
    tally.Heard("198.18.0.9", kGreetingCommand, kGreetingData, t0 + milliseconds(2));
    tally.Heard("198.18.0.9", kMemberJoin, "", t0 + milliseconds(3));
    tally.Heard("198.18.0.100", kGreetingCommand, kGreetingData, t0 + milliseconds(4));
    // Neither is a sign of life: a request, and an application message with command 0.
    tally.Heard("198.18.0.50", kMemberListRequest, "", t0 + milliseconds(5));
    // A greeting command whose data is not kGreetingData does not count as a greeting.
    tally.Heard("198.18.0.51", kGreetingCommand, "T", t0 + milliseconds(6));

    const std::vector<MemberRecord> members = tally.InAddressOrder();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].address, "198.18.0.9");  // numeric order, not text order
    EXPECT_EQ(members[1].address, "198.18.0.20");
    EXPECT_EQ(members[2].address, "198.18.0.100");
    EXPECT_EQ((std::pair{members[0].answers, members[0].greetings}), (std::pair{2ul, 1ul}));
    EXPECT_TRUE(members[0].IsAgent());
    EXPECT_FALSE(members[1].IsAgent());  // answered, never greeted
    EXPECT_EQ(tally.LastNewMember(), t0 + milliseconds(4));
}

}  // namespace
}  // namespace tintcheck::tool
