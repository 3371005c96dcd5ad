#include "sd_targets.h"

#include <gtest/gtest.h>

#include "membership/wire.h"
#include "serve/group_view.h"

namespace tintcheck::tool {
namespace {

using std::chrono::seconds;

const MonotonicClock::time_point kStart = MonotonicClock::time_point(std::chrono::hours(1000));

// An agent that keeps answering, one that went silent, one that left and a client that never
// greets.
GroupSnapshot FourMembers() {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    for (const char* agent : {"198.18.0.10", "198.18.0.11", "198.18.0.12"}) {
        view.Heard(agent, kGreetingCommand, kGreetingData, kStart);
    }
    view.Heard("198.18.0.13", kMemberJoin, "", kStart);
    view.Heard("198.18.0.12", kMemberLeave, "", kStart + seconds(1));
    for (int round = 1; round <= 4; ++round) {
        view.RequestSent(kStart + seconds(10 * round));
        view.Heard("198.18.0.10", kMemberJoin, "", kStart + seconds(10 * round + 1));
        view.Heard("198.18.0.13", kMemberJoin, "", kStart + seconds(10 * round + 1));
    }
    return view.Snapshot({kStart + seconds(50), WallClock::now()});
}

TEST(SdTargets, OnlyPresentAgentsAreTargetsOnEveryPort) {
    const SdOptions options{{9100, 9190}, false, "observer.example:9190"};
    const auto groups = nlohmann::json::parse(SdJson(FourMembers(), options));
    const auto expected = nlohmann::json::parse(R"([{
        "targets": ["198.18.0.10:9100", "198.18.0.10:9190"],
        "labels": {"__meta_tintcheck_state": "present", "__meta_tintcheck_agent": "true",
                   "__meta_tintcheck_group": "tintCHECK4", "__meta_tintcheck_observer": "observer.example:9190"}}])");
    EXPECT_EQ(groups, expected);
}

TEST(SdTargets, AllListsEveryMemberLabelledWithWhatItIs) {
    const SdOptions options{{9100}, true, ""};
    const auto groups = nlohmann::json::parse(SdJson(FourMembers(), options));
    ASSERT_EQ(groups.size(), 4u);
    std::vector<std::tuple<std::string, std::string, std::string>> seen;
    for (const auto& group : groups) {
        EXPECT_FALSE(group["labels"].contains("__meta_tintcheck_observer"));
        seen.emplace_back(group["targets"][0], group["labels"]["__meta_tintcheck_state"],
                          group["labels"]["__meta_tintcheck_agent"]);
    }
    EXPECT_EQ(seen, (decltype(seen){{"198.18.0.10:9100", "present", "true"},
                                    {"198.18.0.11:9100", "silent", "true"},
                                    {"198.18.0.12:9100", "left", "true"},
                                    {"198.18.0.13:9100", "present", "false"}}));
}

TEST(SdTargets, AnAgentThatCouldNotBeToldIsKept) {
    const MemberRecord member{"198.18.0.10", 1, 0};
    const auto groups = SdTargetGroups({{member, "present", std::nullopt}}, {{9100}, false, ""}, "tintCHECK4");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["labels"]["__meta_tintcheck_agent"], "unknown");
}

}  // namespace
}  // namespace tintcheck::tool
