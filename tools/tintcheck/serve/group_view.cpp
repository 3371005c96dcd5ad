/*
 * Keeps the group view current as the event loop reports messages, list requests and the socket's
 * state. Heard is the only path that adds members, and each new member may trigger a batch of
 * evictions. RequestSent moves time forward: it turns quiet members silent, forgets old left and
 * silent ones, and appends a history point. Heard, HeardMalformed, RequestSent and SetBound bump
 * mVersion so a publisher can tell a new snapshot is due. Touch records each changed address,
 * which TakeChanges turns into member snapshots or removals before clearing it.
 */
#include "serve/group_view.h"

#include <algorithm>

#include "shared/message_kind.h"

namespace tintcheck::tool {

GroupView::GroupView(std::string group, std::string groupAddress, bool capturing)
    : mGroup(std::move(group)), mGroupAddress(std::move(groupAddress)), mCapturing(capturing) {
    // Every kind starts at zero, so each metric appears in a snapshot before its first message.
    for (const KindNames& names : kKindNames) mReceived[names.metric] = 0;
}

GroupView::Welcome GroupView::Heard(const std::string& from, std::int32_t command, std::string_view data,
                                    MonotonicClock::time_point at) {
    const MessageKind kind = KindOf(command, data);
    ++mReceived[MetricName(kind)];
    // try_emplace adds a default Member only for an unheard address; isNew marks that case.
    auto [entry, isNew] = mMembers.try_emplace(from);
    Member& member = entry->second;
    if (isNew) {
        member.address = from;
        member.firstSeen = at;
    }
    member.lastHeard = at;
    // Any message but a leave revives a member that had turned silent or left.
    member.state = kind == MessageKind::Leave ? MemberState::Left : MemberState::Present;
    member.Count(kind);
    // A greeting answers an announcement of the observer's: the member knows it already.
    if (kind == MessageKind::Greeting) member.welcomed = true;
    Touch(from);
    ++mVersion;
    // A new address sending anything but a greeting or leave gives FirstHeard, and its next
    // message before it is welcomed gives SpokeAgain. A greeting has just set welcomed, so it
    // gives No.
    const Welcome welcome = member.welcomed || kind == MessageKind::Leave ? Welcome::No
                            : isNew                                      ? Welcome::FirstHeard
                                                                         : Welcome::SpokeAgain;
    // The welcome is already decided here, even if this batch of evictions removes the member.
    if (isNew) EvictBeyondTheBound();
    return welcome;
}

void GroupView::Welcomed(const std::string& address) {
    // An address evicted or forgotten in the meantime is ignored.
    if (const auto found = mMembers.find(address); found != mMembers.end()) found->second.welcomed = true;
}

void GroupView::EvictBeyondTheBound() {
    if (mMembers.size() <= kMaxMembers) return;
    // Who goes first: silent members, then those that never greeted (forged sources greet
    // nobody), then agents; within each, the one that spoke the longest ago. A leave is no
    // reason to go first: anyone can send one with an agent's address, and it counts as
    // speaking, so an agent that is told to have left goes no sooner than one that answers.
    const auto rank = [](const Member& member) {
        if (member.state == MemberState::Silent) return 0;
        return member.IsAgent() ? 2 : 1;
    };
    std::vector<std::map<std::string, Member>::iterator> order;
    order.reserve(mMembers.size());
    for (auto it = mMembers.begin(); it != mMembers.end(); ++it) order.push_back(it);
    // Evicts down to kEvictedAtOnce below the bound: with 4097 members, 4097 - 4096 + 256 = 257
    // go, leaving 3840.
    const std::size_t victims = mMembers.size() - kMaxMembers + kEvictedAtOnce;
    // nth_element only partitions the iterators, putting the victims first in no set order, in
    // linear time. Map iterators stay valid while others are erased, so the loop can erase through
    // them.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(victims), order.end(),
                     [&](const auto& a, const auto& b) {
                         // Lower rank goes first, then the earlier lastHeard.
                         return std::pair(rank(a->second), a->second.lastHeard) <
                                std::pair(rank(b->second), b->second.lastHeard);
                     });
    for (std::size_t i = 0; i < victims; ++i) {
        // Touching before erasing lets TakeChanges report the address as removed.
        Touch(order[i]->first);
        mMembers.erase(order[i]);
    }
    mEvicted += victims;
}

void GroupView::Forget(MonotonicClock::time_point at) {
    std::erase_if(mMembers, [&](const auto& entry) {
        const Member& member = entry.second;
        // Present members are never forgotten here: only left ones after ten minutes and silent
        // ones after an hour.
        const bool forgotten = (member.state == MemberState::Left && at - member.lastHeard > kForgetLeftAfter) ||
                               (member.state == MemberState::Silent && at - member.lastHeard > kForgetSilentAfter);
        if (forgotten) {
            ++mForgotten;
            Touch(entry.first);
        }
        return forgotten;
    });
}

void GroupView::RequestSent(MonotonicClock::time_point at) {
    // The oldest of the last three requests: a member silent since before it answered none.
    if (mRequests.size() >= static_cast<std::size_t>(kSilentAfterRequests)) {
        // This runs before the current request is recorded. With earlier requests at 0, 10 and 20
        // s and this one at 30 s, third is 0. A member last heard at -5 s answered none of the
        // three and turns silent; one heard at 12 s stays present.
        const MonotonicClock::time_point third = mRequests[mRequests.size() - kSilentAfterRequests];
        for (auto& [address, member] : mMembers) {
            if (member.state == MemberState::Present && member.lastHeard < third) {
                member.state = MemberState::Silent;
                Touch(address);
            }
        }
    }
    Forget(at);
    mRequests.push_back(at);
    ++mRequestsSent;
    while (mRequests.size() > static_cast<std::size_t>(kSilentAfterRequests)) mRequests.pop_front();
    const auto present = std::count_if(mMembers.begin(), mMembers.end(),
                                       [](const auto& entry) { return entry.second.state == MemberState::Present; });
    mHistory.emplace_back(at, static_cast<std::uint64_t>(present));
    while (!mHistory.empty() && mHistory.front().first < at - kHistory) mHistory.pop_front();
    // TakeChanges copies this many of the newest history points.
    ++mRoundsUntaken;
    ++mVersion;
}

void GroupView::SetBound(bool bound) {
    if (bound == mBound) return;
    mBound = bound;
    ++mVersion;
}

// Beyond as many as the view holds, the addresses are not worth keeping: a snapshot is smaller.
void GroupView::Touch(const std::string& address) {
    // Once more addresses have changed than the view can hold, the set is dropped and stays off
    // until TakeChanges, whose tooMany flag then calls for a full snapshot.
    if (mTooManyTouched) return;
    mTouched.insert(address);
    if (mTouched.size() <= kMaxMembers) return;
    mTooManyTouched = true;
    mTouched.clear();
}

MemberSnapshot GroupView::SnapshotOf(const Member& member, const Instant& now) {
    return {member, now.WallOf(member.firstSeen), now.WallOf(member.lastHeard), member.lastHeard, member.state};
}

GroupChanges GroupView::TakeChanges(const Instant& now) {
    GroupChanges changes;
    changes.tooMany = mTooManyTouched;
    for (const std::string& address : mTouched) {
        // An address still held is sent with its current state. One gone since it was touched is
        // sent as removed, whether it was forgotten or evicted.
        if (const auto found = mMembers.find(address); found != mMembers.end()) {
            changes.members.push_back(SnapshotOf(found->second, now));
        } else {
            changes.removed.push_back(address);
        }
    }
    if (mRoundsUntaken > 0) {
        changes.lastRequest = now.WallOf(mRequests.back());
        // Points older than an hour may already be trimmed, so the count is capped by what
        // mHistory still holds.
        const std::size_t added = std::min(mRoundsUntaken, mHistory.size());
        for (auto point = mHistory.end() - static_cast<std::ptrdiff_t>(added); point != mHistory.end(); ++point) {
            changes.history.emplace_back(now.WallOf(point->first), point->second);
        }
    }
    mTouched.clear();
    mTooManyTouched = false;
    mRoundsUntaken = 0;
    return changes;
}

GroupSnapshot GroupView::Snapshot(const Instant& now) const {
    GroupSnapshot snapshot;
    snapshot.version = mVersion;
    snapshot.group = mGroup;
    snapshot.groupAddress = mGroupAddress;
    snapshot.bound = mBound;
    snapshot.capturing = mCapturing;
    // The epoch stands for no request sent yet.
    snapshot.lastRequest = mRequests.empty() ? WallClock::time_point{} : now.WallOf(mRequests.back());
    snapshot.members.reserve(mMembers.size());
    for (const auto& [address, member] : mMembers) snapshot.members.push_back(SnapshotOf(member, now));
    // Map order compares the address text, while the snapshot uses AddressBefore's order instead.
    std::sort(snapshot.members.begin(), snapshot.members.end(),
              [](const MemberSnapshot& a, const MemberSnapshot& b) { return AddressBefore(a.address, b.address); });
    snapshot.received = mReceived;
    snapshot.malformed = mMalformed;
    snapshot.requestsSent = mRequestsSent;
    snapshot.evicted = mEvicted;
    snapshot.forgotten = mForgotten;
    for (const auto& [at, present] : mHistory) snapshot.history.emplace_back(now.WallOf(at), present);
    return snapshot;
}

}  // namespace tintcheck::tool
