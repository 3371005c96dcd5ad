/*
 * Tests SenderBuffers, which holds each sender's bytes until the packets in them are complete.
 * Append adds a datagram's bytes and returns that sender's buffer, creating it on first contact;
 * the receive path reads packet heads from Unparsed, and BeginDelivery followed by Delivered takes
 * each complete packet off the front. The tests check three bounds: kSenders senders and
 * kHeldBytes held bytes, both shed least recently heard first but never a buffer being delivered
 * or the sender just appended to, and a two-second age after which an incomplete packet is
 * dropped.
 */
#include "messaging/sender_buffers.h"

#include <gtest/gtest.h>

#include <ostream>

#include "messaging/message_packet.h"
#include "support/packets.h"

namespace tintcheck {
namespace {

using testing::Header;
using testing::Packet;
using Clock = SenderBuffers::Clock;
using std::chrono::milliseconds;

// 198.18.(i / 256).(i % 256)
std::uint32_t Address(std::size_t i) { return 0xC6120000u + static_cast<std::uint32_t>(i); }

const Clock::time_point kStart{std::chrono::hours(1)};

// Consumes every complete packet at the head of `buffer`, as the receive path does.
std::size_t CutCompletePackets(SenderBuffers& buffers, SenderBuffer& buffer) {
    // Stops at the first head that is not complete, leaving partial bytes for a later datagram.
    std::size_t cut = 0;
    for (;;) {
        const PacketHead head = ReadPacketHead(buffer.Unparsed());
        if (head.start != PacketStart::Complete) return cut;
        buffers.BeginDelivery(buffer, static_cast<std::size_t>(head.length)).Delivered();
        ++cut;
    }
}

TEST(SenderBuffers, ForgetTheLeastRecentlyHeardBeyondTheBound) {
    SenderBuffers buffers;
    const std::string incomplete = Header(16, 1);  // 8 of 16 bytes
    for (std::size_t i = 0; i < SenderBuffers::kSenders; ++i) buffers.Append(Address(i), incomplete, kStart);
    buffers.Append(Address(0), "more", kStart);  // heard again: now the most recent
    // One more sender, even with no bytes, passes kSenders and forces one out: Address(1), since
    // Address(0) was just heard again.
    buffers.Append(0xC6130001u, "", kStart);  // 198.19.0.1
    EXPECT_EQ(buffers.Count(), SenderBuffers::kSenders);
    ASSERT_NE(buffers.Find(Address(0)), nullptr);
    EXPECT_EQ(buffers.Find(Address(0))->Pending(), incomplete + "more");
    EXPECT_EQ(buffers.Find(Address(1)), nullptr);  // forgotten with what it held
    // Those that remain keep their first-contact order.
    std::vector<std::uint32_t> addresses = buffers.Addresses();
    // Address(0) stays first although it was heard last, so this listing keeps first contact while
    // shedding goes by recency.
    EXPECT_EQ(addresses.front(), Address(0));
    EXPECT_EQ(addresses[1], Address(2));
    EXPECT_EQ(addresses.back(), 0xC6130001u);  // 198.19.0.1
    // A forgotten sender that returns starts empty and joins the end of the listing.
    EXPECT_EQ(buffers.Append(Address(1), "", kStart).Pending(), "");  // back as a new sender, at the end
    EXPECT_EQ(buffers.Addresses().back(), Address(1));
}

TEST(SenderBuffers, NeverForgetABufferWhosePacketIsBeingDelivered) {
    SenderBuffers buffers;
    SenderBuffer& delivering = buffers.Append(Address(0), Packet(1), kStart);
    // The delivery stays open while kSenders new senders arrive; Address(0), the least recently
    // heard, would otherwise be the first to go and the reference would dangle.
    SenderBuffers::Delivery delivery = buffers.BeginDelivery(delivering, 8);
    for (std::size_t i = 1; i <= SenderBuffers::kSenders; ++i) buffers.Append(Address(i), "", kStart);
    EXPECT_EQ(buffers.Find(Address(0)), &delivering);
    // Address(1) goes in its place.
    EXPECT_EQ(buffers.Find(Address(1)), nullptr);
    delivery.Delivered();
    // Delivered consumes the 8 bytes begun, which empties the buffer.
    EXPECT_EQ(delivering.Pending(), "");
}

// A sender's datagrams at the given milliseconds after the start; complete packets are cut
// after each one, as the receive path does.
struct StaleCase {
    const char* name;
    std::vector<std::pair<int, std::string>> datagrams;
    // Count of complete packets cut over all datagrams.
    std::size_t delivered;
    // Bytes the sender still holds at the end.
    std::string pending;
};

std::ostream& operator<<(std::ostream& out, const StaleCase& c) { return out << c.name; }

class IncompletePacketAge : public ::testing::TestWithParam<StaleCase> {};

TEST_P(IncompletePacketAge, DropsOnlyWhatWaitedTooLong) {
    SenderBuffers buffers;
    std::size_t delivered = 0;
    for (const auto& [at, bytes] : GetParam().datagrams) {
        SenderBuffer& sender = buffers.Append(Address(0), bytes, kStart + milliseconds(at));
        delivered += CutCompletePackets(buffers, sender);
    }
    EXPECT_EQ(delivered, GetParam().delivered);
    EXPECT_EQ(buffers.Find(Address(0))->Pending(), GetParam().pending);
}

// Cut at byte 10, this packet needs two datagrams.
const std::string kSplit = Packet(3, "split over two datagrams");
// A head declaring 65,507 bytes with only 16 present never completes in these cases, so only its
// age can remove it.
const std::string kStray = Header(65507, 7, "12345678");  // 16 bytes of 65,507

// In EachSilenceIsMeasuredAnew the first stray head is 2,500 ms old when the second arrives and
// goes, but the second is only 1,500 ms old at 4,000, so it and the packet behind it stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncompletePacketAge,
    ::testing::Values(
        StaleCase{"SplitBackToBackIsReassembled", {{0, kSplit.substr(0, 10)}, {1, kSplit.substr(10)}}, 1, ""},
        StaleCase{"SplitWithinTwoSecondsIsReassembled", {{0, kSplit.substr(0, 10)}, {2000, kSplit.substr(10)}}, 1, ""},
        StaleCase{"StrayHeaderIsDroppedAfterTwoSeconds", {{0, kStray}, {2001, Packet(-101)}}, 1, ""},
        StaleCase{"StrayHeaderHoldsBackWithinTwoSeconds",
                  {{0, kStray}, {1500, Packet(-101)}},
                  0,
                  kStray + Packet(-101)},
        StaleCase{"OnlyTheIncompletePacketGoes",
                  {{0, Packet(1) + kSplit.substr(0, 10)}, {2500, Packet(2)}},
                  2,
                  ""},
        // The packet that follows a completed one began with the datagram that completed it.
        StaleCase{"AgeCountsFromTheDatagramThatBeganThePacket",
                  {{0, kSplit.substr(0, 10)}, {1500, kSplit.substr(10) + kSplit.substr(0, 10)}, {3000, kSplit.substr(10)}},
                  2,
                  ""},
        StaleCase{"EachSilenceIsMeasuredAnew",
                  {{0, kStray}, {2500, kStray}, {4000, Packet(5)}},
                  0,
                  kStray + Packet(5)}),
    [](const ::testing::TestParamInfo<StaleCase>& param) { return std::string(param.param.name); });

TEST(SenderBuffers, HeldBytesStayWithinTheBoundAcrossSenders) {
    SenderBuffers buffers;
    // Each sender holds about 60,000 bytes of one packet that never completes.
    const std::string incomplete = Header(65507, 1, std::string(60000, 'x'));
    for (std::size_t i = 0; i < 200; ++i) {
        buffers.Append(Address(i), incomplete, kStart);
        // The bound holds after every append, not only at the end.
        EXPECT_LE(buffers.HeldBytes(), SenderBuffers::kHeldBytes);
    }
    // The least recently heard went first; the newest are whole.
    EXPECT_EQ(buffers.Find(Address(0)), nullptr);
    EXPECT_EQ(buffers.Find(Address(199))->Pending(), incomplete);
    EXPECT_EQ(buffers.Find(Address(198))->Pending(), incomplete);
    // Shedding stops once the bytes fit, so at least half the bound is still in use.
    EXPECT_GE(buffers.HeldBytes(), SenderBuffers::kHeldBytes / 2);
}

TEST(SenderBuffers, TheSenderJustHeardIsNeverForgottenForItsOwnBytes) {
    SenderBuffers buffers;
    buffers.Append(Address(1), Header(65507, 1), kStart);
    std::string many;
    for (int i = 0; i < 20; ++i) many += Packet(2, std::string(65000, 'y'));
    // Others are shed to make room, never the sender being appended to, so all 20 packets of
    // 65,000 bytes stay and can be cut.
    SenderBuffer& sender = buffers.Append(Address(0), many, kStart);
    ASSERT_NE(buffers.Find(Address(0)), nullptr);
    EXPECT_EQ(buffers.Find(Address(0))->Pending(), many);
    EXPECT_EQ(buffers.Find(Address(1)), nullptr);
    EXPECT_EQ(CutCompletePackets(buffers, sender), 20u);
}

TEST(SenderBuffers, AnEmptiedBufferHoldsNoMemory) {
    SenderBuffers buffers;
    SenderBuffer& sender = buffers.Append(Address(0), "", kStart);
    // An empty known sender's cost, the baseline for the checks below.
    const std::size_t bookkeeping = buffers.HeldBytes();
    EXPECT_GT(bookkeeping, 0u);  // a known sender costs memory too
    // A 20-byte packet follows with only its 8-byte head and 4 of its bytes, so it stays held.
    buffers.Append(Address(0), Packet(1, std::string(50000, 'z')) + Header(20, 2, "1234"), kStart);
    EXPECT_GT(buffers.HeldBytes(), bookkeeping + 50000u);
    EXPECT_EQ(CutCompletePackets(buffers, sender), 1u);
    // These 8 bytes bring it to 8 + 4 + 8 = 20, completing it.
    buffers.Append(Address(0), "12345678", kStart);
    EXPECT_EQ(CutCompletePackets(buffers, sender), 1u);
    // A drained buffer falls back to the baseline, so spent capacity is not counted as held.
    EXPECT_EQ(buffers.HeldBytes(), bookkeeping);
}

}  // namespace
}  // namespace tintcheck
