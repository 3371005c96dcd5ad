// The membership protocol between real members on two hosts.
#include "membership/auto_discovery.h"

#include <gtest/gtest.h>

#include "platform/console_application.h"
#include "support/packets.h"
#include "support/raw_udp.h"
#include "support/recording_member.h"
#include "support/two_hosts.h"
#include "support/wire_capture.h"

namespace tintcheck::testing {
namespace {

using Addresses = std::vector<std::string>;
constexpr const char* kA = TwoHosts::kHere;
constexpr const char* kB = TwoHosts::kThere;
constexpr const char* kGroup = "tintCHECK4";

class MembershipTest : public ::testing::Test {
protected:
    // Member a binds on this host and b on the other, both on port 9090, so group traffic crosses
    // the link between the two hosts.
    void SetUp() override {
        a->Bind(9090);
        hosts.There([&] { b->Bind(9090); });
    }

    // Runs the event loop until `done` holds; fails after two seconds.
    template <class Done>
    bool RunUntil(Done done) {
        // The two-second limit turns a message that never comes into a failed assertion instead of
        // a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Each pass polls every socket and then waits at most 1 ms.
            application->DoEvents(1);
        }
        return true;
    }

    // Runs the event loop long enough for anything in flight to arrive.
    void Settle() {
        // Fifty passes of at most 1 ms give datagrams still in flight time to arrive before a test
        // checks that nothing more came.
        for (int i = 0; i < 50; ++i) application->DoEvents(1);
    }

    Addresses List(const Ref<RecordingMember>& member) { return member->GetMemberList()->Items(); }

    TwoHosts hosts;
    Ref<ConsoleApplication> application = New<ConsoleApplication>();
    Ref<RecordingMember> a = New<RecordingMember>();
    Ref<RecordingMember> b = New<RecordingMember>();
};

TEST_F(MembershipTest, NewMemberHasAnEmptyList) { EXPECT_EQ(New<RecordingMember>()->GetMemberList()->Count(), 0u); }

// With loopback on by default, the member's own join announcement comes back to it and is recorded
// as a join.
TEST_F(MembershipTest, OwnAnnouncementPutsTheMemberInItsOwnList) {
    a->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return !a->joined.empty(); }));
    EXPECT_EQ(List(a), Addresses{kA});
    EXPECT_EQ(a->joined, Addresses{kA});
}

TEST_F(MembershipTest, WithoutLoopbackTheMemberDoesNotHearItself) {
    a->SetSendToSelf(false);
    a->Register(kGroup);
    Settle();
    EXPECT_TRUE(a->joined.empty());
    EXPECT_EQ(List(a), Addresses{});
}

// The newcomer's announcement reaches the earlier member, but nobody sends the newcomer a list, so
// b's list holds only b.
TEST_F(MembershipTest, EarlierMemberSeesANewcomerButNotTheOtherWayRound) {
    a->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return a->joined.size() == 1; }));
    b->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return a->joined.size() == 2 && b->joined.size() == 1; }));
    Settle();
    EXPECT_EQ(List(a), (Addresses{kA, kB}));
    EXPECT_EQ(a->joined, (Addresses{kA, kB}));
    EXPECT_EQ(List(b), Addresses{kB});
}

TEST_F(MembershipTest, UpdateEmptiesTheListAtOnceAndTheAnswersRefillIt) {
    a->Register(kGroup);
    b->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return a->joined.size() == 2 && b->joined.size() == 1; }));
    // UpdateMemberList clears this same list object instead of replacing it, so the reference held
    // here sees it empty and then refill.
    const Ref<TextList> held = b->GetMemberList();
    b->UpdateMemberList();
    EXPECT_EQ(held->Count(), 0u);
    ASSERT_TRUE(RunUntil([&] { return held->Count() == 2; }));
    Settle();
    Addresses refilled = held->Items();
    // Answers arrive in no fixed order, so they are sorted before the comparison.
    std::sort(refilled.begin(), refilled.end());
    EXPECT_EQ(refilled, (Addresses{kA, kB}));
    EXPECT_EQ(b->joined.size(), 3u);  // itself on registering, then one per answer
    EXPECT_EQ(List(a), (Addresses{kA, kB}));  // a request changes nobody else's list
}

TEST_F(MembershipTest, LeavingAndRegisteringAgainIsSeenEachTime) {
    a->Register(kGroup);
    b->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return a->joined.size() == 2; }));
    b->Unregister(kGroup);
    ASSERT_TRUE(RunUntil([&] { return a->left.size() == 1; }));
    EXPECT_EQ(List(a), (Addresses{kA, kB}));  // a departure changes no list
    b->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return a->joined.size() == 3; }));
    Settle();
    EXPECT_EQ(a->left, Addresses{kB});
    EXPECT_EQ(a->joined, (Addresses{kA, kB, kB}));
    // Joins are appended without a check for duplicates, so b's return puts b in the list twice.
    EXPECT_EQ(List(a), (Addresses{kA, kB, kB}));
    EXPECT_TRUE(b->left.empty());  // never hears its own departure
}

// Unregister restores loopback to whatever it was just before, true or false, and the member's own
// departure is never recorded.
TEST_F(MembershipTest, UnregisterRestoresLoopbackWhateverItWas) {
    for (const bool sendToSelf : {true, false}) {
        a->Register(kGroup);
        a->SetSendToSelf(sendToSelf);
        a->Unregister(kGroup);
        EXPECT_EQ(a->SendToSelf(), sendToSelf);
    }
    Settle();
    EXPECT_TRUE(a->left.empty());
    EXPECT_TRUE(a->errors.empty());
}

TEST_F(MembershipTest, ApplicationMessagesPassUnchangedAndMembershipDataIsIgnored) {
    RawUdp peer(kA, 4000);
    b->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return b->joined.size() == 1; }));
    // Every command outside the membership ones, including other negative values, reaches the
    // member unchanged.
    for (const std::int32_t command : {0, -1, -99, -103, 1000}) peer.SendTo(kB, 9090, Packet(command, "S"));
    // A's -101 packet adds A to b's list and joined records; its text is dropped.
    peer.SendTo(kB, 9090, Packet(-101, "ignored data"));
    // b answers this -100 packet to A, which is why a records b as joined.
    peer.SendTo(kB, 9090, Packet(-100, "ignored data"));
    // The list request is answered by unicast to the requester's address on the member's own
    // port, where member A listens.
    ASSERT_TRUE(RunUntil([&] { return b->messages.size() == 5 && b->joined.size() == 2 && a->joined.size() == 1; }));
    EXPECT_EQ(a->joined, Addresses{kB});
    EXPECT_EQ(b->messages, (std::vector<Message>{{kA, 0, "S"}, {kA, -1, "S"}, {kA, -99, "S"}, {kA, -103, "S"},
                                                 {kA, 1000, "S"}}));
    // b's list holds b first, then A from the -101 packet, and neither membership packet shows up
    // in messages.
    EXPECT_EQ(List(b), (Addresses{kB, kA}));
}

TEST_F(MembershipTest, MembershipCommandsAreSwallowedDuringAWait) {
    RawUdp peer(kA, 4000);
    b->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return b->joined.size() == 1; }));
    // During WaitForMessage these packets are read and dropped: no list change, no join or leave
    // record, and no answer to the request.
    peer.SendTo(kB, 9090, Packet(-101));
    peer.SendTo(kB, 9090, Packet(-102));
    peer.SendTo(kB, 9090, Packet(-100));
    peer.SendTo(kB, 9090, Packet(7, "done"));
    std::string sender;
    // The wait returns the text of the first packet carrying command 7 and sets sender to the
    // address it came from.
    EXPECT_EQ(b->WaitForMessage(7, sender), "done");
    EXPECT_EQ(sender, kA);
    EXPECT_EQ(List(b), Addresses{kB});
    EXPECT_EQ(b->joined.size(), 1u);
    EXPECT_TRUE(b->left.empty());
    EXPECT_FALSE(peer.Receive(std::chrono::milliseconds(100)));  // no answer to the request
}

TEST_F(MembershipTest, RegisterBeforeBindStoresNothing) {
    a.Release();  // frees the port; its own leave announcement goes out before the capture starts
    WireCapture wire("tc0");
    const auto unbound = New<RecordingMember>();
    // A Register made before Bind sends nothing and stores no group name.
    unbound->Register(kGroup);
    EXPECT_FALSE(wire.Next(std::chrono::milliseconds(100)));
    // Bound later, the member still has the empty group name: its request goes to 224.0.0.0.
    unbound->Bind(9090);
    unbound->UpdateMemberList();
    const auto sent = wire.Next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->destination, "224.0.0.0");
    EXPECT_EQ(sent->payload, Packet(-100));
}

TEST_F(MembershipTest, RefusedJoinAnnouncesNothingAndSilencesTheMember) {
    TwoHosts::Shell("ip route del 224.0.0.0/4 dev tc0");
    WireCapture wire("tc0");
    a->Register(kGroup);
    EXPECT_EQ(a->errors, (std::vector<std::int32_t>{19, 19}));  // ENODEV: no route for multicast
    // After the refused join, the member stays silent: neither the list request nor the leave goes
    // out, and neither adds a report.
    a->UpdateMemberList();
    a->Unregister(kGroup);
    EXPECT_FALSE(wire.Next(std::chrono::milliseconds(100)));
    EXPECT_EQ(a->errors.size(), 2u);
}

// Destroying a member calls Unregister through RecordingMember's override, so the log records the
// group and b hears that a left.
TEST_F(MembershipTest, DestroyingAMemberUnregistersThroughItsOwnOverride) {
    std::vector<std::string> unregistered;
    a->unregisterLog = &unregistered;
    a->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return a->joined.size() == 1; }));
    b->Register(kGroup);
    ASSERT_TRUE(RunUntil([&] { return b->joined.size() == 1; }));
    a.Release();  // the last reference: the override runs on the whole object
    EXPECT_EQ(unregistered, Addresses{kGroup});
    ASSERT_TRUE(RunUntil([&] { return b->left.size() == 1; }));
    EXPECT_EQ(b->left, Addresses{kA});
}

TEST_F(MembershipTest, DestroyingANeverRegisteredMemberLeavesTheEmptyGroup) {
    WireCapture wire("tc0");
    a.Release();
    const auto sent = wire.Next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->destination, "224.0.0.0");
    EXPECT_EQ(sent->payload, Packet(-102));
}

}  // namespace
}  // namespace tintcheck::testing
