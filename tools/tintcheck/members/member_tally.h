// What `members` learns while it asks: every member that showed a sign of life, with how often
// it answered (or announced itself) and how often it greeted the client.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shared/member_record.h"

namespace tintcheck::tool {

class MemberTally {
public:
    using Clock = std::chrono::steady_clock;

    // Counts one message; only announcements and greetings are signs of life.
    void Heard(const std::string& from, std::int32_t command, std::string_view data, Clock::time_point at);

    std::size_t Count() const noexcept { return mMembers.size(); }
    // When the last member not heard before was first heard; none while nobody was.
    Clock::time_point LastNewMember() const noexcept { return mLastNew; }
    // The members in address order (numerically for IPv4 addresses).
    std::vector<MemberRecord> InAddressOrder() const;

private:
    std::map<std::string, MemberRecord> mMembers;
    Clock::time_point mLastNew{};
};

// The first interval between two requests of `members`; its help states it.
inline constexpr std::chrono::milliseconds kFirstAskInterval{250};

// When `members` asks: at once, then after 250 ms, each interval twice the one before and at
// most a minute, as multicast DNS queriers re-ask (RFC 6762, 5.2); the times within `wait`.
std::vector<std::chrono::milliseconds> AskTimes(std::chrono::milliseconds wait);

}  // namespace tintcheck::tool
