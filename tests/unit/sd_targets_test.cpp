/*
 * Checks how group members become Prometheus service-discovery target groups and Ansible inventory
 * hosts. FourMembers builds a GroupView from greetings, joins, a leave and four request rounds,
 * then snapshots it; SdJson turns that snapshot into JSON groups with a target on each configured
 * port and labels for state, agent, group and, when one is given, the observer. SdTargetGroups and
 * AnsibleInventory take listed members directly, and both keep only addresses inside the optional
 * subnets.
 */
#include "shared/sd_targets.h"

#include <gtest/gtest.h>

#include "members/ansible_inventory.h"
#include "membership/wire.h"
#include "serve/endpoint_documents.h"

namespace tintcheck::tool {
namespace {

using std::chrono::seconds;

// A fixed instant, so every time below is an exact offset from it.
const MonotonicClock::time_point kStart = MonotonicClock::time_point(std::chrono::hours(1000));

// An agent that keeps answering, one that went silent, one that left and a client that never
// greets.
GroupSnapshot FourMembers() {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    for (const char* agent : {"198.18.0.10", "198.18.0.11", "198.18.0.12"}) {
        view.Heard(agent, kGreetingCommand, kGreetingData, kStart);
    }
    view.Heard("198.18.0.13", kMemberJoin, "", kStart);
    // A leave one second later puts .12 in the left state.
    view.Heard("198.18.0.12", kMemberLeave, "", kStart + seconds(1));
    // Each of four requests is answered a second later by .10 and .13 only; .11 never answers, so
    // by the snapshot at 50 s it is silent while .10 and .13 stay present.
    for (int round = 1; round <= 4; ++round) {
        view.RequestSent(kStart + seconds(10 * round));
        view.Heard("198.18.0.10", kMemberJoin, "", kStart + seconds(10 * round + 1));
        view.Heard("198.18.0.13", kMemberJoin, "", kStart + seconds(10 * round + 1));
    }
    return view.Snapshot({kStart + seconds(50), WallClock::now()});
}

TEST(SdTargets, OnlyPresentAgentsAreTargetsOnEveryPort) {
    // Only present agents are kept by default, and .13 is present but no agent, so just .10
    // remains, with one target for each of the two ports.
    const SdOptions options{{9100, 9190}, false, "observer.example:9190"};
    const auto groups = nlohmann::json::parse(SdJson(FourMembers(), options));
    const auto expected = nlohmann::json::parse(R"([{
        "targets": ["198.18.0.10:9100", "198.18.0.10:9190"],
        "labels": {"__meta_tintcheck_state": "present", "__meta_tintcheck_agent": "true",
                   "__meta_tintcheck_group": "tintCHECK4", "__meta_tintcheck_observer": "observer.example:9190"}}])");
    EXPECT_EQ(groups, expected);
}

TEST(SdTargets, AllListsEveryMemberLabelledWithWhatItIs) {
    // The second field set lists every member whatever its state; an empty observer leaves that
    // label out.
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
    // No answer on whether it is an agent keeps the member, labelled unknown, rather than dropping
    // it.
    const auto groups =
        SdTargetGroups({{member, MemberState::Present, std::nullopt}}, {{9100}, false, ""}, "tintCHECK4");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["labels"]["__meta_tintcheck_agent"], "unknown");
}

// With --sd-subnet, only addresses inside one of the subnets become targets or Ansible hosts:
// a forged source elsewhere is never probed by Prometheus nor reached with credentials.
TEST(SdTargets, OnlyAddressesInsideTheSubnetsAreTargetsOrHosts) {
    const std::vector<MemberRecord> records{{"10.1.2.3", 1, 1}, {"198.18.0.10", 1, 1}, {"198.19.255.255", 1, 1},
                                            {"198.20.0.1", 1, 1}, {"203.0.113.7", 1, 1}, {"not an address", 1, 1}};
    struct Case {
        const char* what;
        std::vector<Subnet> subnets;
        std::vector<std::string> kept;
    };
    const Subnet bed{0xC6120000u, 15};  // 198.18.0.0/15
    const Subnet one{0xCB007107u, 32};  // 203.0.113.7/32
    // A zero-length prefix matches every parsable address, yet "not an address" is dropped, while
    // with no subnets at all it is kept.
    const Case cases[] = {
        {"no subnet: every address", {}, {"10.1.2.3", "198.18.0.10", "198.19.255.255", "198.20.0.1", "203.0.113.7",
                                          "not an address"}},
        {"one subnet", {bed}, {"198.18.0.10", "198.19.255.255"}},
        {"two subnets", {bed, one}, {"198.18.0.10", "198.19.255.255", "203.0.113.7"}},
        {"every address", {Subnet{0, 0}}, {"10.1.2.3", "198.18.0.10", "198.19.255.255", "198.20.0.1", "203.0.113.7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ListedMember> members;
        for (const MemberRecord& record : records) members.push_back({record, MemberState::Present, true});
        std::vector<std::string> targets;
        for (const auto& group : SdTargetGroups(members, {{9100}, false, "", c.subnets}, "tintCHECK4")) {
            const std::string target = group["targets"][0];
            // Cutting at the last colon strips the port and leaves the address.
            targets.push_back(target.substr(0, target.rfind(':')));
        }
        EXPECT_EQ(targets, c.kept);
        std::vector<std::string> hosts;
        const nlohmann::json inventory = AnsibleInventory(members, "tintCHECK4", c.subnets);
        for (const auto& [host, variables] : inventory["tintcheck"]["hosts"].items()) hosts.push_back(host);
        // Hosts are compared with the targets as sets, so both lists are sorted first.
        std::sort(hosts.begin(), hosts.end());
        std::vector<std::string> kept = c.kept;
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(hosts, kept);
    }
}

}  // namespace
}  // namespace tintcheck::tool
