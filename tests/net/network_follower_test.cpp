// The membership that follows the group's route, on real links in the test's own namespace.
#include "network/network_follower.h"

#include <gtest/gtest.h>

#include "platform/ipv4_text.h"
#include "support/host_links.h"
#include "support/recording_endpoint.h"

namespace tintcheck::testing {
namespace {

constexpr const char* kGroup = "229.235.141.206";
using Kind = NetworkFollower::Outcome::Kind;

class Following : public ::testing::Test {
protected:
    // Two links with multicast routed through ta. The endpoint joins the group there, and Remember
    // records that membership before any change is followed.
    void SetUp() override {
        MakeLink("ta", "198.18.0.1");
        MakeLink("tb", "198.19.0.1");
        RouteMulticastThrough("ta");
        endpoint->Bind(9090);
        endpoint->Register(kGroup);
        follower.Remember(*endpoint);
    }

    // What Follow said, as "kind name address", or "nothing".
    std::string Follow() {
        // An empty result means the change needed nothing said.
        const auto outcome = follower.Follow(*endpoint);
        if (!outcome) return "nothing";
        // Indexed by the Kind value, so this list assumes Kind's values run from 0 to 3 in exactly
        // this order.
        const char* kinds[] = {"joined", "stayed", "no route", "refused"};
        std::string said = kinds[static_cast<int>(outcome->kind)];
        // A no-route outcome carries no interface, so only the other kinds name one.
        if (outcome->kind != Kind::NoRoute) {
            said += " " + outcome->route.name + " " + FormatDottedDecimal(outcome->route.source);
        }
        return said;
    }

    Ref<RecordingEndpoint> endpoint = New<RecordingEndpoint>();
    NetworkFollower follower{kGroup};
};

TEST_F(Following, SaysWhatEachChangeMeantForTheGroup) {
    const struct {
        const char* change;
        const char* said;
    } steps[] = {
        {"addr add 198.18.5.1/24 dev tb", "nothing"},  // not where the group routes
        {"route replace 224.0.0.0/4 dev tb", "joined tb 198.19.0.1"},
        {"link set tb down", "no route"},
        {"link set tb up", "nothing"},  // up, but the route went with it
        {"route replace 224.0.0.0/4 dev tb", "stayed tb 198.19.0.1"},
        {"addr del 198.19.0.1/24 dev tb", "stayed tb 198.18.5.1"},  // the address it sends from
        {"link del ta", "nothing"},
        {"route replace 224.0.0.0/4 dev lo src 127.0.0.1", "joined lo 127.0.0.1"},
    };
    // Each step works on the state the earlier steps left behind; the streamed change names the
    // step that failed.
    for (const auto& step : steps) {
        Ip(step.change);
        EXPECT_EQ(Follow(), step.said) << step.change;
    }
    // After all steps the group is joined on lo alone.
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"lo"});
    EXPECT_TRUE(endpoint->errors.empty());
}

TEST_F(Following, AnEndpointThatNeverJoinedIsLeftAlone) {
    const auto other = New<RecordingEndpoint>();
    other->Bind(9091);
    // This follower remembered an endpoint that never registered, so it says nothing when the
    // route moves, and the fixture's membership on ta stays as it was.
    NetworkFollower bystander{kGroup};
    bystander.Remember(*other);
    Ip("route replace 224.0.0.0/4 dev tb");
    EXPECT_FALSE(bystander.Follow(*other));
    EXPECT_EQ(InterfacesJoinedTo(kGroup), std::vector<std::string>{"ta"});
}

TEST(NetworkChangeWords, NameTheInterfaceAndTheAddress) {
    RouteInterface route{3, "eth1", *ParseDottedDecimal("198.19.0.11"), true};
    // The refusal code appears only in the Refused sentence.
    const auto say = [&](Kind kind, std::int32_t refusal = 0) {
        return DescribeNetworkChange({kind, route, refusal}, "tintCHECK4", kGroup);
    };
    EXPECT_EQ(say(Kind::Joined), "joined the group tintCHECK4 on eth1 (198.19.0.11) after a network change");
    EXPECT_EQ(say(Kind::Stayed), "in the group tintCHECK4 on eth1 (198.19.0.11) after a network change");
    EXPECT_EQ(say(Kind::NoRoute), "no route to the group tintCHECK4 at 229.235.141.206 after a network change; "
                                  "joining again when one appears");
    EXPECT_EQ(say(Kind::Refused, 19), "cannot join the group tintCHECK4 on eth1 (198.19.0.11) after a network "
                                      "change: no network interface for multicast (is there a multicast route?) "
                                      "(socket error 19); trying again");
}

}  // namespace
}  // namespace tintcheck::testing
