#include "group_view.h"

#include <gtest/gtest.h>

#include "membership/wire.h"

namespace tintcheck::tool {
namespace {

using std::chrono::seconds;
using SystemClock = std::chrono::system_clock;

const SystemClock::time_point kStart = SystemClock::time_point(seconds(1800000000));

MemberState StateOf(const GroupView& view, const std::string& address) {
    for (const MemberView& member : view.Snapshot().members) {
        if (member.address == address) return member.state;
    }
    ADD_FAILURE() << address << " is not in the view";
    return MemberState::Left;
}

TEST(GroupView, AMemberThatAnswersNoneOfTheLastThreeRequestsTurnsSilent) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    const auto answer = [&](const char* address, int at) { view.Heard(address, kMemberJoin, "", kStart + seconds(at)); };
    answer("198.18.0.10", 0);
    answer("198.18.0.11", 0);
    for (int round = 1; round <= 5; ++round) {
        view.RequestSent(kStart + seconds(10 * round));
        answer("198.18.0.10", 10 * round + 1);  // only the first keeps answering
        if (round <= 2) answer("198.18.0.11", 10 * round + 1);
        // 198.18.0.11 last answered request 2: it has missed requests 3, 4 and 5 only when the
        // sixth goes out.
        EXPECT_EQ(StateOf(view, "198.18.0.11"), MemberState::Present) << "round " << round;
    }
    view.RequestSent(kStart + seconds(60));
    EXPECT_EQ(StateOf(view, "198.18.0.11"), MemberState::Silent);
    EXPECT_EQ(StateOf(view, "198.18.0.10"), MemberState::Present);
    answer("198.18.0.11", 61);  // back again
    EXPECT_EQ(StateOf(view, "198.18.0.11"), MemberState::Present);
}

TEST(GroupView, ALeaveMarksTheMemberLeftUntilItIsHeardAgain) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.Heard("198.18.0.10", kMemberJoin, "", kStart);
    view.Heard("198.18.0.10", kMemberLeave, "", kStart + seconds(1));
    EXPECT_EQ(StateOf(view, "198.18.0.10"), MemberState::Left);
    for (int round = 1; round <= 5; ++round) view.RequestSent(kStart + seconds(10 * round));
    EXPECT_EQ(StateOf(view, "198.18.0.10"), MemberState::Left);  // left stays left, not silent
    view.Heard("198.18.0.10", kGreetingCommand, kGreetingData, kStart + seconds(60));
    EXPECT_EQ(StateOf(view, "198.18.0.10"), MemberState::Present);
    const GroupSnapshot snapshot = view.Snapshot();
    EXPECT_EQ((std::pair{snapshot.members[0].answers, snapshot.members[0].greetings}), (std::pair{1, 1}));
    EXPECT_EQ(snapshot.members[0].firstSeen, kStart);
    EXPECT_EQ(snapshot.received.at("leave"), 1u);
    EXPECT_EQ(snapshot.requestsSent, 5u);
}

TEST(GroupView, KeepsAnHourOfHistory) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.Heard("198.18.0.10", kMemberJoin, "", kStart);
    for (int minute = 0; minute <= 90; ++minute) view.RequestSent(kStart + seconds(60 * minute));
    const GroupSnapshot snapshot = view.Snapshot();
    EXPECT_EQ(snapshot.history.size(), 61u);
    EXPECT_EQ(snapshot.history.front().first, kStart + seconds(60 * 30));
}

TEST(GroupView, MetricsFollowTheTextFormat) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.SetBound(true);
    view.Heard("198.18.0.10", kMemberJoin, "", kStart);
    view.Heard("198.18.0.10", 42, "hello", kStart + seconds(2));
    view.HeardMalformed();
    view.RequestSent(kStart + seconds(3));
    const std::string text = MetricsText(view.Snapshot(), kStart + seconds(5), "1.0.0");
    for (const char* line : {"# TYPE tintcheck_members gauge\n", "tintcheck_members{state=\"present\"} 1\n",
                             "tintcheck_members{state=\"silent\"} 0\n",
                             "tintcheck_member_silence_seconds{address=\"198.18.0.10\"} 3.000\n",
                             "# TYPE tintcheck_received_messages_total counter\n",
                             "tintcheck_received_messages_total{kind=\"join\"} 1\n",
                             "tintcheck_received_messages_total{kind=\"application\"} 1\n",
                             "tintcheck_received_messages_total{kind=\"greeting\"} 0\n",
                             "tintcheck_malformed_packets_total 1\n", "tintcheck_list_requests_sent_total 1\n",
                             "tintcheck_group_socket_up 1\n", "tintcheck_build_info{version=\"1.0.0\"} 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tintcheck::tool
