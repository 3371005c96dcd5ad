/*
 * Tests a limiter of replies per destination endpoint at fixed instants: a burst of 16, then a
 * refill of 16 per second up to that burst, each endpoint counted apart, and at most kAddresses
 * endpoints remembered, the least recently heard going first.
 */
#include "membership/reply_limiter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tintcheck {
namespace {

using std::chrono::milliseconds;

// Where replies go: an address on the group's port.
constexpr Ipv4Endpoint At(std::uint32_t address) { return {address, 9090}; }
constexpr Ipv4Endpoint kFirst = At(0xC6120001u);   // 198.18.0.1
constexpr Ipv4Endpoint kSecond = At(0xC6120002u);  // 198.18.0.2
constexpr Ipv4Endpoint kVictim = At(0xC6120063u);

// All `tries` calls share one instant, so no refill happens between them and the count is just
// what the endpoint had left then.
int Allowed(ReplyLimiter& limiter, Ipv4Endpoint address, int tries, ReplyLimiter::Clock::time_point now) {
    int allowed = 0;
    for (int i = 0; i < tries; ++i) allowed += limiter.Allow(address, now) ? 1 : 0;
    return allowed;
}

TEST(ReplyLimiter, AllowsABurstThenTheSteadyRate) {
    ReplyLimiter limiter;
    const auto start = ReplyLimiter::Clock::now();
    EXPECT_EQ(Allowed(limiter, kFirst, 8188, start), 16);
    // Half a second at 16 per second refills 8.
    EXPECT_EQ(Allowed(limiter, kFirst, 100, start + milliseconds(500)), 8);
    EXPECT_EQ(Allowed(limiter, kFirst, 100, start + milliseconds(10500)), 16);  // never above the burst
}

TEST(ReplyLimiter, CountsEachDestinationOnItsOwn) {
    ReplyLimiter limiter;
    const auto now = ReplyLimiter::Clock::now();
    EXPECT_EQ(Allowed(limiter, kFirst, 20, now), 16);
    EXPECT_EQ(Allowed(limiter, kSecond, 20, now), 16);
}

TEST(ReplyLimiter, MemberAnnouncingItselfNowAndThenIsNeverRefused) {
    ReplyLimiter limiter;
    const auto start = ReplyLimiter::Clock::now();
    // One reply each 100 ms is 10 per second, below the refill of 16, so the bucket never runs
    // dry.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(limiter.Allow(kFirst, start + milliseconds(100) * i));
}

TEST(ReplyLimiter, RemembersABoundedNumberOfAddresses) {
    ReplyLimiter limiter;
    const auto now = ReplyLimiter::Clock::now();
    EXPECT_EQ(Allowed(limiter, kVictim, 16, now), 16);
    for (std::size_t i = 0; i < ReplyLimiter::kAddresses - 1; ++i) limiter.Allow(At(0xC6130000u + static_cast<std::uint32_t>(i)), now);
    // The victim's 16 were spent, so a refusal shows its entry survived; the call also makes it
    // the most recently heard.
    EXPECT_FALSE(limiter.Allow(kVictim, now));  // still remembered: the last one heard
    limiter.Allow(At(0xC6140001u), now);
    limiter.Allow(At(0xC6140002u), now);
    EXPECT_FALSE(limiter.Allow(kVictim, now));  // the oldest others went first
}

}  // namespace
}  // namespace tintcheck
