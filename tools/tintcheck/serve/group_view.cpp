#include "group_view.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "member_json.h"
#include "message_kind.h"
#include "output.h"

namespace tintcheck::tool {

namespace {

constexpr MemberState kStates[] = {MemberState::Present, MemberState::Silent, MemberState::Left};

std::int64_t UnixMilliseconds(WallClock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// A label value of the text format: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

void Family(std::string& text, const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::map<MemberState, std::uint64_t> CountByState(const GroupSnapshot& snapshot) {
    std::map<MemberState, std::uint64_t> counts{
        {MemberState::Present, 0}, {MemberState::Silent, 0}, {MemberState::Left, 0}};
    for (const MemberView& member : snapshot.members) ++counts[member.state];
    return counts;
}

}  // namespace

const char* StateName(MemberState state) noexcept {
    switch (state) {
        case MemberState::Present: return "present";
        case MemberState::Silent: return "silent";
        case MemberState::Left: return "left";
    }
    return "present";
}

GroupView::GroupView(std::string group, std::string groupAddress, bool capturing)
    : mGroup(std::move(group)), mGroupAddress(std::move(groupAddress)), mCapturing(capturing) {
    for (const KindNames& names : kKindNames) mReceived[names.metric] = 0;
}

GroupView::Welcome GroupView::Heard(const std::string& from, std::int32_t command, std::string_view data,
                                    MonotonicClock::time_point at) {
    const MessageKind kind = KindOf(command, data);
    ++mReceived[MetricName(kind)];
    auto [entry, isNew] = mMembers.try_emplace(from);
    Member& member = entry->second;
    if (isNew) {
        member.address = from;
        member.firstSeen = at;
    }
    member.lastHeard = at;
    member.state = kind == MessageKind::Leave ? MemberState::Left : MemberState::Present;
    member.Count(kind);
    // A greeting answers an announcement of the observer's: the member knows it already.
    if (kind == MessageKind::Greeting) member.welcomed = true;
    Touch(from);
    ++mVersion;
    const Welcome welcome = member.welcomed || kind == MessageKind::Leave ? Welcome::No
                            : isNew                                      ? Welcome::FirstHeard
                                                                         : Welcome::SpokeAgain;
    if (isNew) EvictBeyondTheBound();
    return welcome;
}

void GroupView::Welcomed(const std::string& address) {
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
    const std::size_t victims = mMembers.size() - kMaxMembers + kEvictedAtOnce;
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(victims), order.end(),
                     [&](const auto& a, const auto& b) {
                         return std::pair(rank(a->second), a->second.lastHeard) <
                                std::pair(rank(b->second), b->second.lastHeard);
                     });
    for (std::size_t i = 0; i < victims; ++i) {
        Touch(order[i]->first);
        mMembers.erase(order[i]);
    }
    mEvicted += victims;
}

void GroupView::Forget(MonotonicClock::time_point at) {
    std::erase_if(mMembers, [&](const auto& entry) {
        const Member& member = entry.second;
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
    if (mTooManyTouched) return;
    mTouched.insert(address);
    if (mTouched.size() <= kMaxMembers) return;
    mTooManyTouched = true;
    mTouched.clear();
}

MemberView GroupView::ViewOf(const Member& member, const Instant& now) {
    return {member, now.WallOf(member.firstSeen), now.WallOf(member.lastHeard), member.lastHeard, member.state};
}

GroupChanges GroupView::TakeChanges(const Instant& now) {
    GroupChanges changes;
    changes.tooMany = mTooManyTouched;
    for (const std::string& address : mTouched) {
        if (const auto found = mMembers.find(address); found != mMembers.end()) {
            changes.members.push_back(ViewOf(found->second, now));
        } else {
            changes.removed.push_back(address);
        }
    }
    if (mRoundsUntaken > 0) {
        changes.lastRequest = now.WallOf(mRequests.back());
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
    snapshot.lastRequest = mRequests.empty() ? WallClock::time_point{} : now.WallOf(mRequests.back());
    snapshot.members.reserve(mMembers.size());
    for (const auto& [address, member] : mMembers) snapshot.members.push_back(ViewOf(member, now));
    std::sort(snapshot.members.begin(), snapshot.members.end(),
              [](const MemberView& a, const MemberView& b) { return AddressBefore(a.address, b.address); });
    snapshot.received = mReceived;
    snapshot.malformed = mMalformed;
    snapshot.requestsSent = mRequestsSent;
    snapshot.evicted = mEvicted;
    snapshot.forgotten = mForgotten;
    for (const auto& [at, present] : mHistory) snapshot.history.emplace_back(now.WallOf(at), present);
    return snapshot;
}

std::string MembersJson(const GroupSnapshot& snapshot) {
    nlohmann::json document = GroupJson(snapshot.group, snapshot.groupAddress);
    document["capture"] = snapshot.capturing;
    document["last_request"] = snapshot.lastRequest == WallClock::time_point{}
                                   ? nlohmann::json()
                                   : nlohmann::json(IsoTime(snapshot.lastRequest));
    document["members"] = nlohmann::json::array();
    for (const MemberView& member : snapshot.members) document["members"].push_back(MemberViewJson(member));
    nlohmann::json counts = nlohmann::json::object();
    for (const auto& [state, count] : CountByState(snapshot)) counts[StateName(state)] = count;
    document["counts"] = counts;
    document["history"] = HistoryJson(snapshot.history);
    return JsonLine(document);
}

nlohmann::json MemberViewJson(const MemberView& member) {
    nlohmann::json entry = MemberJson(member, true);
    entry["state"] = StateName(member.state);
    entry["first_seen"] = IsoTime(member.firstSeen);
    entry["last_seen"] = IsoTime(member.lastSeen);
    return entry;
}

nlohmann::json HistoryJson(const History& history) {
    nlohmann::json points = nlohmann::json::array();
    for (const auto& [at, present] : history) points.push_back({UnixMilliseconds(at), present});
    return points;
}

std::string SdJson(const GroupSnapshot& snapshot, const SdOptions& options) {
    std::vector<SdMember> members;
    members.reserve(snapshot.members.size());
    for (const MemberView& member : snapshot.members) {
        members.push_back({member, StateName(member.state), member.IsAgent()});
    }
    return JsonLine(SdTargetGroups(members, options, snapshot.group));
}

std::string MetricsText(const GroupSnapshot& snapshot, MonotonicClock::time_point now, std::string_view version) {
    std::string text;
    Family(text, "tintcheck_members", "gauge", "Members of the group heard by this observer, by state.");
    const auto counts = CountByState(snapshot);
    for (const MemberState state : kStates) {
        text += std::string("tintcheck_members{state=\"") + StateName(state) + "\"} " +
                std::to_string(counts.at(state)) + "\n";
    }
    // The state rides along so that alert rules can pass over members that left on purpose.
    Family(text, "tintcheck_member_silence_seconds", "gauge",
           "Seconds since the member's last sign of life, with its state (present, silent, left).");
    for (const MemberView& member : snapshot.members) {
        char seconds[32];
        const auto silence = std::max(now - member.lastHeard, MonotonicClock::duration::zero());
        std::snprintf(seconds, sizeof seconds, "%.3f", std::chrono::duration<double>(silence).count());
        text += "tintcheck_member_silence_seconds{address=\"" + LabelValue(member.address) + "\",state=\"" +
                StateName(member.state) + "\"} " + seconds + "\n";
    }
    Family(text, "tintcheck_members_evicted_total", "counter",
           "Members dropped because the view was full, the longest silent first.");
    text += "tintcheck_members_evicted_total " + std::to_string(snapshot.evicted) + "\n";
    Family(text, "tintcheck_members_forgotten_total", "counter",
           "Left or silent members dropped after their time (10 minutes after leaving, an hour silent).");
    text += "tintcheck_members_forgotten_total " + std::to_string(snapshot.forgotten) + "\n";
    Family(text, "tintcheck_received_messages_total", "counter", "Messages received from the group, by kind.");
    for (const KindNames& names : kKindNames) {
        const auto found = snapshot.received.find(names.metric);
        text += std::string("tintcheck_received_messages_total{kind=\"") + names.metric + "\"} " +
                std::to_string(found == snapshot.received.end() ? 0 : found->second) + "\n";
    }
    Family(text, "tintcheck_malformed_packets_total", "counter",
           "Packets dropped because their length field is one that no packet can have.");
    text += "tintcheck_malformed_packets_total " + std::to_string(snapshot.malformed) + "\n";
    Family(text, "tintcheck_list_requests_sent_total", "counter", "List requests sent to the group.");
    text += "tintcheck_list_requests_sent_total " + std::to_string(snapshot.requestsSent) + "\n";
    Family(text, "tintcheck_group_socket_up", "gauge", "1 while the group socket, or the capture, is open.");
    text += std::string("tintcheck_group_socket_up ") + (snapshot.bound ? "1" : "0") + "\n";
    Family(text, "tintcheck_build_info", "gauge", "The observer's version; always 1.");
    text += "tintcheck_build_info{version=\"" + LabelValue(version) + "\"} 1\n";
    return text;
}

}  // namespace tintcheck::tool
