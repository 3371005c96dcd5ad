#include "serve/group_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <type_traits>

#include "membership/wire.h"
#include "serve/endpoint_documents.h"
#include "serve/stream_events.h"

namespace tintcheck::tool {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr const char* kAgentAddress = "198.18.0.10";

// The clocks are injected: the monotonic one at an arbitrary start, the wall one where a test
// puts it.
const MonotonicClock::time_point kStart = MonotonicClock::time_point(hours(1000));
const WallClock::time_point kWallStart = WallClock::time_point(seconds(1800000000));

// The moment `after` the start on both clocks, the wall clock stepped by `step`.
Instant At(MonotonicClock::duration after, WallClock::duration step = {}) {
    return {kStart + after, kWallStart + std::chrono::duration_cast<WallClock::duration>(after) + step};
}

GroupSnapshot SnapshotOf(const GroupView& view) { return view.Snapshot(At(hours(100))); }

MemberState StateOf(const GroupView& view, const std::string& address) {
    for (const MemberSnapshot& member : SnapshotOf(view).members) {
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
    const GroupSnapshot snapshot = view.Snapshot(At(seconds(60)));
    EXPECT_EQ((std::pair{snapshot.members[0].answers, snapshot.members[0].greetings}), (std::pair{1ul, 1ul}));
    EXPECT_EQ(snapshot.members[0].firstSeen, kWallStart);
    EXPECT_EQ(snapshot.received.at("leave"), 1u);
    EXPECT_EQ(snapshot.requestsSent, 5u);
}

TEST(GroupView, KeepsAnHourOfHistory) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.Heard("198.18.0.10", kMemberJoin, "", kStart);
    for (int minute = 0; minute <= 90; ++minute) view.RequestSent(kStart + seconds(60 * minute));
    const GroupSnapshot snapshot = view.Snapshot(At(minutes(90)));
    EXPECT_EQ(snapshot.history.size(), 61u);
    EXPECT_EQ(snapshot.history.front().first, kWallStart + minutes(30));
}

TEST(GroupView, MetricsFollowTheTextFormat) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.SetBound(true);
    view.Heard("198.18.0.10", kMemberJoin, "", kStart);
    view.Heard("198.18.0.10", 42, "hello", kStart + seconds(2));
    view.HeardMalformed();
    view.RequestSent(kStart + seconds(3));
    const std::string text = MetricsText(view.Snapshot(At(seconds(4))), kStart + seconds(5), "1.0.0");
    for (const char* line : {"# TYPE tintcheck_members gauge\n", "tintcheck_members{state=\"present\"} 1\n",
                             "tintcheck_members{state=\"silent\"} 0\n",
                             "tintcheck_member_silence_seconds{address=\"198.18.0.10\",state=\"present\"} 3.000\n",
                             "# TYPE tintcheck_received_messages_total counter\n",
                             "tintcheck_received_messages_total{kind=\"join\"} 1\n",
                             "tintcheck_received_messages_total{kind=\"application\"} 1\n",
                             "tintcheck_received_messages_total{kind=\"greeting\"} 0\n",
                             "tintcheck_malformed_packets_total 1\n", "tintcheck_members_evicted_total 0\n",
                             "tintcheck_members_forgotten_total 0\n", "tintcheck_list_requests_sent_total 1\n",
                             "tintcheck_group_socket_up 1\n", "tintcheck_build_info{version=\"1.0.0\"} 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// The wall clock stepped back or forth while the observer runs: what it keeps and whom it marks
// silent follow the monotonic clock alone; the wall clock only dates what is shown.
TEST(GroupView, AWallClockSteppedChangesNothingButTheDatesShown) {
    for (const auto step : {-hours(24), hours(0), hours(24)}) {
        SCOPED_TRACE(step.count());
        GroupView view("tintCHECK4", "229.235.141.206", false);
        view.Heard("198.18.0.10", kMemberJoin, "", kStart);  // dies at once
        for (int round = 1; round <= 3 * 60 * 24; ++round) {  // a day of requests, every 20 s
            view.RequestSent(kStart + seconds(20 * round));
            view.Heard("198.18.0.11", kMemberJoin, "", kStart + seconds(20 * round + 1));
        }
        const Instant now = At(hours(24) + seconds(10), step);
        const GroupSnapshot snapshot = view.Snapshot(now);
        EXPECT_EQ(snapshot.history.size(), 181u);  // an hour of rounds, whatever the wall clock did
        EXPECT_EQ(snapshot.members.size(), 1u);     // the dead one turned silent and was forgotten
        EXPECT_EQ(snapshot.members[0].lastSeen, now.wall - seconds(9));
        EXPECT_LE(snapshot.history.back().first, now.wall);
        const std::string text = MetricsText(snapshot, now.monotonic, "1.0.0");
        EXPECT_NE(text.find("tintcheck_member_silence_seconds{address=\"198.18.0.11\",state=\"present\"} 9.000\n"),
                  std::string::npos);
        EXPECT_NE(text.find("tintcheck_members_forgotten_total 1\n"), std::string::npos);
    }
}

TEST(GroupView, SilenceIsNeverNegative) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.Heard("198.18.0.10", kMemberJoin, "", kStart + seconds(5));
    const std::string text = MetricsText(view.Snapshot(At(seconds(5))), kStart, "1.0.0");
    EXPECT_NE(text.find("tintcheck_member_silence_seconds{address=\"198.18.0.10\",state=\"present\"} 0.000\n"), std::string::npos);
}

TEST(GroupView, CountersHoldMoreThanAnIntDoes) {
    static_assert(std::is_same_v<decltype(MemberSnapshot::greetings), std::uint64_t>);
    static_assert(std::is_same_v<decltype(MemberSnapshot::answers), std::uint64_t>);
    GroupSnapshot snapshot;
    const std::uint64_t many = std::uint64_t{std::numeric_limits<int>::max()} + 2;
    snapshot.members.push_back({{"198.18.0.10", many, many}, kWallStart, kWallStart, kStart, MemberState::Present});
    const std::string json = MembersJson(snapshot);
    EXPECT_NE(json.find("\"agent\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"greetings\":2147483649"), std::string::npos) << json;
}

// Members forgotten after their time, or kept: (what it last did, how long ago, kept).
TEST(GroupView, ForgetsLeftAndSilentMembersAfterTheirTime) {
    struct Case {
        std::int32_t command;
        MonotonicClock::duration ago;
        bool kept;
    };
    for (const Case& c : {Case{kMemberLeave, minutes(9), true}, Case{kMemberLeave, minutes(11), false},
                          Case{kMemberJoin, minutes(59), true}, Case{kMemberJoin, minutes(61), false}}) {
        SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.ago.count()));
        GroupView view("tintCHECK4", "229.235.141.206", false);
        view.Heard("198.18.0.10", c.command, "", kStart);
        for (auto at = seconds(10); at <= c.ago; at += seconds(10)) view.RequestSent(kStart + at);
        EXPECT_EQ(view.Size(), c.kept ? 1u : 0u);
    }
}

// 20,000 forged sources, each heard once, beside two agents that answer and greet: the view
// stays within its bound, the agents stay, and one event stays under 1 MiB.
TEST(GroupView, ForgedSourcesCannotGrowTheViewOrPushOutAgents) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    const auto agent = [&](const char* address, MonotonicClock::time_point at) {
        view.Heard(address, kMemberJoin, "", at);
        view.Heard(address, kGreetingCommand, kGreetingData, at);
    };
    agent("198.18.0.10", kStart);
    agent("198.18.0.11", kStart);
    for (int i = 0; i < 20000; ++i) {
        const std::string forged = "198.18." + std::to_string(100 + i / 250) + "." + std::to_string(i % 250);
        view.Heard(forged, kMemberJoin, "", kStart + std::chrono::milliseconds(1 + i / 10));
    }
    const GroupSnapshot snapshot = view.Snapshot(At(seconds(3)));
    EXPECT_LE(snapshot.members.size(), GroupView::kMaxMembers);
    EXPECT_EQ(snapshot.evicted, 20002 - snapshot.members.size());
    EXPECT_EQ(StateOf(view, "198.18.0.10"), MemberState::Present);
    EXPECT_EQ(StateOf(view, "198.18.0.11"), MemberState::Present);
    EXPECT_LT(MembersJson(snapshot).size(), 1u << 20);
}

// Each member's silence carries its state, so that alerts can pass over the members that left.
TEST(GroupView, SilenceCarriesTheMembersState) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.Heard("198.18.0.10", kMemberJoin, "", kStart);
    view.Heard("198.18.0.11", kMemberJoin, "", kStart);
    view.Heard("198.18.0.12", kMemberJoin, "", kStart);
    view.Heard("198.18.0.12", kMemberLeave, "", kStart + seconds(1));
    for (int round = 1; round <= 4; ++round) {
        view.RequestSent(kStart + seconds(10 * round));
        view.Heard("198.18.0.10", kMemberJoin, "", kStart + seconds(10 * round + 1));
    }
    const std::string text = MetricsText(view.Snapshot(At(seconds(50))), kStart + seconds(51), "1.0.0");
    for (const char* line : {"tintcheck_member_silence_seconds{address=\"198.18.0.10\",state=\"present\"} 10.000\n",
                             "tintcheck_member_silence_seconds{address=\"198.18.0.11\",state=\"silent\"} 51.000\n",
                             "tintcheck_member_silence_seconds{address=\"198.18.0.12\",state=\"left\"} 50.000\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

// Who is welcomed, and with what claim: a source heard once may be forged; one that spoke again
// may not be; a member that greeted knows the observer already, and one that left is gone.
TEST(GroupView, TellsWhomToWelcomeAndHowSureItIs) {
    using Welcome = GroupView::Welcome;
    struct Heard {
        std::int32_t command;
        std::string_view data;
    };
    const Heard join{kMemberJoin, ""};
    const Heard greeting{kGreetingCommand, kGreetingData};
    const Heard leave{kMemberLeave, ""};
    struct Case {
        const char* what;
        std::vector<Heard> before;
        bool welcomed;  // the observer welcomed it after those
        Heard now;
        Welcome expected;
    };
    const Case cases[] = {
        {"a first announcement", {}, false, join, Welcome::FirstHeard},
        {"a first leave", {}, false, leave, Welcome::No},
        {"a first greeting", {}, false, greeting, Welcome::No},
        {"an answer after an announcement", {join}, false, join, Welcome::SpokeAgain},
        {"an answer after a welcome", {join}, true, join, Welcome::No},
        {"an answer after a greeting", {greeting}, false, join, Welcome::No},
        {"a leave after an announcement", {join}, false, leave, Welcome::No},
        {"an answer after a leave", {join, leave}, false, join, Welcome::SpokeAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupView view("tintCHECK4", "229.235.141.206", false);
        for (const Heard& heard : c.before) view.Heard("198.18.0.10", heard.command, heard.data, kStart);
        if (c.welcomed) view.Welcomed("198.18.0.10");
        EXPECT_EQ(view.Heard("198.18.0.10", c.now.command, c.now.data, kStart + seconds(1)), c.expected);
    }
}

// A full view, then more forged sources than one eviction takes: what an agent did before
// decides whether it is evicted. A leave, which anyone can send with the agent's address, is no
// reason to go first; only silence is.
TEST(GroupView, ALeaveDoesNotPutAnAgentFirstForEviction) {
    struct Case {
        const char* what;
        std::int32_t last;  // what the agent last sent, or 0: nothing since its greeting
        int rounds;         // requests sent after it, before the flood (silent after the fourth)
        bool kept;
    };
    for (const Case& c : {Case{"answering", kMemberJoin, 0, true}, Case{"told to have left", kMemberLeave, 0, true},
                          Case{"told to have left, four rounds on", kMemberLeave, 4, true},
                          Case{"silent for four rounds", 0, 4, false}}) {
        SCOPED_TRACE(c.what);
        GroupView view("tintCHECK4", "229.235.141.206", false);
        view.Heard(kAgentAddress, kMemberJoin, "", kStart);
        view.Heard(kAgentAddress, kGreetingCommand, kGreetingData, kStart);
        int forged = 0;
        const auto flood = [&](std::size_t count, MonotonicClock::time_point at) {
            for (std::size_t i = 0; i < count; ++i, ++forged) {
                view.Heard("198.18." + std::to_string(100 + forged / 250) + "." + std::to_string(forged % 250),
                           kMemberJoin, "", at);
            }
        };
        flood(GroupView::kMaxMembers - 1, kStart + seconds(1));  // full, the forged ones after the agent
        if (c.last != 0) view.Heard(kAgentAddress, c.last, "", kStart + seconds(2));
        for (int round = 1; round <= c.rounds; ++round) view.RequestSent(kStart + seconds(2 + 10 * round));
        flood(GroupView::kEvictedAtOnce * 3, kStart + seconds(40));
        const GroupSnapshot snapshot = view.Snapshot(At(seconds(41)));
        EXPECT_GT(snapshot.evicted, 0u);
        const bool kept = std::any_of(snapshot.members.begin(), snapshot.members.end(),
                                      [](const MemberSnapshot& member) { return member.address == kAgentAddress; });
        EXPECT_EQ(kept, c.kept);
    }
}

constexpr const char* kAgent = "198.18.0.10";
constexpr const char* kSilent = "198.18.0.11";
constexpr const char* kLeft = "198.18.0.12";
constexpr const char* kNewcomer = "198.18.0.13";
constexpr const char* kAnother = "198.18.0.14";

// A view one member short of its bound, its changes taken: an agent that answered each of three
// rounds, a member that left, and forged sources heard after the third round.
GroupView ViewOneShortOfTheBound() {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.Heard(kAgent, kMemberJoin, "", kStart);
    view.Heard(kAgent, kGreetingCommand, kGreetingData, kStart);
    view.Heard(kLeft, kMemberJoin, "", kStart);
    view.Heard(kLeft, kMemberLeave, "", kStart + seconds(1));
    for (int round = 1; round <= 3; ++round) {
        view.RequestSent(kStart + seconds(10 * round));
        view.Heard(kAgent, kMemberJoin, "", kStart + seconds(10 * round + 1));
    }
    for (int i = 0; view.Size() < GroupView::kMaxMembers - 1; ++i) {
        view.Heard("198.18." + std::to_string(100 + i / 250) + "." + std::to_string(i % 250), kMemberJoin, "",
                   kStart + seconds(35));
    }
    view.TakeChanges(At(seconds(36)));
    return view;
}

// The events of a stream's text, in order: (name, data).
std::vector<std::pair<std::string, nlohmann::json>> EventsOf(const std::string& text) {
    std::vector<std::pair<std::string, nlohmann::json>> events;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\n\n", at);
        const std::string event = text.substr(at, end - at);
        const std::size_t data = event.find("\ndata: ");
        EXPECT_EQ(event.rfind("event: ", 0), 0u) << event;
        events.emplace_back(event.substr(7, data - 7), nlohmann::json::parse(event.substr(data + 7)));
        at = end + 2;
    }
    return events;
}

// What happens to that view, before its next publication or after it.
void Nothing(GroupView&) {}
void NewcomerJoins(GroupView& view) { view.Heard(kNewcomer, kMemberJoin, "", kStart + seconds(36)); }
void AnotherJoins(GroupView& view) { view.Heard(kAnother, kMemberJoin, "", kStart + seconds(37)); }
void AgentGreets(GroupView& view) { view.Heard(kAgent, kGreetingCommand, kGreetingData, kStart + seconds(37)); }
void OneHeardBeforeTheFirstRound(GroupView& view) { view.Heard(kSilent, kMemberJoin, "", kStart + seconds(5)); }
void ARoundGoesOut(GroupView& view) { view.RequestSent(kStart + seconds(40)); }
void ARoundAfterTheLeftOnesTime(GroupView& view) {
    view.RequestSent(kStart + seconds(1) + GroupView::kForgetLeftAfter + seconds(1));
}

// One change after a publication, at the bound of members, and the events that tell it: each
// member added or changed in its object of /members.json, each one gone by its address, the
// round's last request and history point as /members.json has them, and all in few bytes.
TEST(GroupView, TellsEachChangeInAnEventOfItsOwn) {
    using Step = void (*)(GroupView&);
    constexpr std::size_t kEvictedByOneMore = 1 + GroupView::kEvictedAtOnce;  // the one past the bound, and more
    struct Case {
        const char* what;
        Step before;  // before the publication that the change follows
        Step change;
        std::set<std::string> sentAgain;
        std::size_t removed;
        bool round;
        std::size_t bytesUnder;
    };
    const Case cases[] = {
        {"added", Nothing, NewcomerJoins, {kNewcomer}, 0, false, 1024},
        {"changed", Nothing, AgentGreets, {kAgent}, 0, false, 1024},
        {"turned silent by a request round", OneHeardBeforeTheFirstRound, ARoundGoesOut, {kSilent}, 0, true, 1024},
        {"forgotten", Nothing, ARoundAfterTheLeftOnesTime, {}, 1, true, 1024},
        {"evicted past the bound", NewcomerJoins, AnotherJoins, {kAnother}, kEvictedByOneMore, false, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupView view = ViewOneShortOfTheBound();
        c.before(view);
        const Instant now = At(minutes(12));
        const GroupSnapshot before = view.Snapshot(now);
        view.TakeChanges(now);
        c.change(view);
        const std::string text = ChangeEvents(view.TakeChanges(now));
        const nlohmann::json document = nlohmann::json::parse(MembersJson(view.Snapshot(now)));
        std::map<std::string, std::string> entries;  // address: its object, as /members.json renders it
        for (const auto& member : document["members"]) entries[member["address"].get<std::string>()] = member.dump();
        std::set<std::string> sentAgain;
        std::size_t removed = 0;
        bool round = false;
        for (const auto& [name, data] : EventsOf(text)) {
            const std::string address = data.value("address", "");
            if (name == "member") {
                sentAgain.insert(address);
                EXPECT_EQ(data.dump(), entries[address]);
            } else if (name == "removed") {
                ++removed;
                EXPECT_EQ(entries.count(address), 0u);
                EXPECT_TRUE(std::any_of(before.members.begin(), before.members.end(),
                                        [&](const MemberSnapshot& m) { return m.address == address; }));
            } else {
                EXPECT_EQ(name, "group");
                round = true;
                EXPECT_EQ(data["last_request"], document["last_request"]);
                EXPECT_EQ(data["history"], nlohmann::json::array({document["history"].back()}));
            }
        }
        EXPECT_EQ(sentAgain, c.sentAgain);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(round, c.round);
        EXPECT_LT(text.size(), c.bytesUnder);
    }
}

// More members changed at once than the view holds: only the whole view tells them, and the
// next changes are told one by one again.
TEST(GroupView, ChangesOfMoreMembersThanItHoldsAreNotTold) {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    for (int i = 0; i < 5000; ++i) {
        view.Heard("198.18." + std::to_string(100 + i / 250) + "." + std::to_string(i % 250), kMemberJoin, "", kStart);
    }
    const GroupChanges flood = view.TakeChanges(At(seconds(1)));
    EXPECT_TRUE(flood.tooMany);
    EXPECT_TRUE(flood.members.empty() && flood.removed.empty());
    view.Heard(kAgent, kMemberJoin, "", kStart + seconds(2));
    const GroupChanges next = view.TakeChanges(At(seconds(2)));
    EXPECT_FALSE(next.tooMany);
    EXPECT_EQ(next.members.size(), 1u);
}

}  // namespace
}  // namespace tintcheck::tool
