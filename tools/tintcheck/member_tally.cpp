/*
 * Tallies, by source address, every member heard joining or greeting, keeping when each was first
 * heard. InAddressOrder copies them out sorted by AddressBefore; AskTimes gives the request
 * offsets.
 */
#include "member_tally.h"

#include <algorithm>

#include "message_kind.h"

namespace tintcheck::tool {

void MemberTally::Heard(const std::string& from, std::int32_t command, std::string_view data, Clock::time_point at) {
    const MessageKind kind = KindOf(command, data);
    const bool greeting = kind == MessageKind::Greeting;
    if (kind != MessageKind::Join && !greeting) return;
    // try_emplace leaves a member already heard untouched, so only its first message sets its
    // address and mLastNew.
    auto [member, isNew] = mMembers.try_emplace(from);
    if (isNew) {
        member->second.address = from;
        mLastNew = at;
    }
    ++(greeting ? member->second.greetings : member->second.answers);
}

std::vector<MemberSigns> MemberTally::InAddressOrder() const {
    std::vector<MemberSigns> members;
    for (const auto& [address, signs] : mMembers) members.push_back(signs);
    std::sort(members.begin(), members.end(),
              [](const MemberSigns& a, const MemberSigns& b) { return AddressBefore(a.address, b.address); });
    return members;
}

// With a wait of 2500 ms: 0, 250, 750, 1750; the next, 3750, is past the wait.
std::vector<std::chrono::milliseconds> AskTimes(std::chrono::milliseconds wait) {
    constexpr std::chrono::milliseconds kFirstInterval{250};
    constexpr std::chrono::milliseconds kLongestInterval{60000};
    std::vector<std::chrono::milliseconds> times;
    std::chrono::milliseconds at{0};
    std::chrono::milliseconds interval = kFirstInterval;
    while (at < wait) {
        times.push_back(at);
        at += interval;
        interval = std::min(interval * 2, kLongestInterval);
    }
    return times;
}

}  // namespace tintcheck::tool
