/*
 * Keeps one MemberRecord per source address for each join or greeting heard, noting when an
 * address was first heard; InAddressOrder returns copies sorted by AddressBefore, not in the map's
 * text order, and AskTimes plans the requests.
 */
#include "members/member_tally.h"

#include <algorithm>

namespace tintcheck::tool {

void MemberTally::Heard(const std::string& from, std::int32_t command, std::string_view data, Clock::time_point at) {
    const MessageKind kind = KindOf(command, data);
    if (!MemberRecord::IsSign(kind)) return;
    auto [member, isNew] = mMembers.try_emplace(from);
    if (isNew) {
        member->second.address = from;
        mLastNew = at;
    }
    member->second.Count(kind);
}

std::vector<MemberRecord> MemberTally::InAddressOrder() const {
    std::vector<MemberRecord> members;
    for (const auto& [address, member] : mMembers) members.push_back(member);
    std::sort(members.begin(), members.end(),
              [](const MemberRecord& a, const MemberRecord& b) { return AddressBefore(a.address, b.address); });
    return members;
}

// With a wait of 2500 ms: 0, 250, 750 and 1750 ms; intervals double up to 32000 ms, then stay at
// 60000.
std::vector<std::chrono::milliseconds> AskTimes(std::chrono::milliseconds wait) {
    constexpr std::chrono::milliseconds kLongestInterval{60000};
    std::vector<std::chrono::milliseconds> times;
    std::chrono::milliseconds at{0};
    std::chrono::milliseconds interval = kFirstAskInterval;
    while (at < wait) {
        times.push_back(at);
        at += interval;
        interval = std::min(interval * 2, kLongestInterval);
    }
    return times;
}

}  // namespace tintcheck::tool
