/*
 * Checks that announcements can keep arriving without the member list growing past
 * AutoDiscovery::kMemberListLimit. The FedMember subclass counts each join event, so the test can
 * tell reporting apart from keeping. Packets are queued with Arrive and handled only when Poll
 * runs.
 */
#include "membership/auto_discovery.h"

#include <gtest/gtest.h>

#include "support/fed_endpoint.h"
#include "support/packets.h"

namespace tintcheck::testing {
namespace {

class FedMember : public Fed<AutoDiscovery> {
public:
    std::size_t joined = 0;

protected:
    // Counts every join event, whether or not the list keeps the member.
    void Event_MemberJoined(const std::string&) override { ++joined; }
};

TEST(MemberList, ForgedAnnouncementsCannotGrowItWithoutBound) {
    const auto member = New<FedMember>();
    std::string datagram;
    // 8188 packets of 8 bytes each make 65504 bytes, just under the 65507 bytes that
    // ReadPacketHead still waits for.
    for (int i = 0; i < 8188; ++i) datagram += Packet(-101);  // the most one datagram holds
    for (int i = 0; i < 9; ++i) {
        member->Arrive("198.18.0.2", datagram);
        member->Poll();
    }
    member->Arrive("198.18.0.3", Packet(-101));
    member->Poll();
    // 9 full datagrams of 8188 plus the one last announcement.
    EXPECT_EQ(member->joined, 9u * 8188u + 1u);  // every announcement is still reported
    const Ref<TextList> list = member->GetMemberList();
    EXPECT_EQ(list->Count(), AutoDiscovery::kMemberListLimit);
    // The newest sender is last in the list even though the list was already full when it arrived.
    EXPECT_EQ((*list)[list->Count() - 1], "198.18.0.3");  // the oldest went, the newest stays
}

}  // namespace
}  // namespace tintcheck::testing
