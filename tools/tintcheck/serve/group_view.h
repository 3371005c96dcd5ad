// What `tintcheck serve` knows of the group, the view: the members it has heard, with when each
// was first seen, its last sign of life, what it sent and its state, the counters that /metrics
// exports, and the member count over the last hour. The event loop alone owns and feeds it; the
// HTTP server reads only snapshots of it, immutable copies at one version (GroupSnapshot), which
// publication.h hands over.
//
// Every comparison and trim runs on the monotonic clock, so a wall clock stepped back or forth
// changes nothing of what the view keeps; wall time is made only for display, in Snapshot.
// The members are bounded: left and silent members are forgotten after a while, and beyond
// kMaxMembers the longest silent go first, so forged sources cannot grow the view.
// It also notes which members changed since it last handed its changes over, so that a
// publication renders those alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/member_record.h"

namespace tintcheck::tool {

using MonotonicClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// One moment on both clocks: the monotonic one to compare, the wall one to show.
struct Instant {
    MonotonicClock::time_point monotonic;
    WallClock::time_point wall;

    static Instant Now() { return {MonotonicClock::now(), WallClock::now()}; }
    // The wall time of an earlier monotonic time, as this moment's wall clock tells it.
    WallClock::time_point WallOf(MonotonicClock::time_point at) const {
        return wall - std::chrono::duration_cast<WallClock::duration>(monotonic - at);
    }
};

// A member as a snapshot shows it: its record, with its times and state.
struct MemberSnapshot : MemberRecord {
    WallClock::time_point firstSeen;  // for display
    WallClock::time_point lastSeen;   // for display
    MonotonicClock::time_point lastHeard;
    MemberState state = MemberState::Present;
};

// (time, members present) once a round of requests.
using History = std::vector<std::pair<WallClock::time_point, std::uint64_t>>;

// The view at one version, as the HTTP server reads it: everything needed to answer any request.
struct GroupSnapshot {
    std::uint64_t version = 0;  // grows with every change
    std::string group;
    std::string groupAddress;
    bool bound = false;  // the group socket (or the capture) is open
    bool capturing = false;
    WallClock::time_point lastRequest{};            // epoch while none was sent
    std::vector<MemberSnapshot> members;            // in address order
    std::map<std::string, std::uint64_t> received;  // by message kind
    std::uint64_t malformed = 0;
    std::uint64_t requestsSent = 0;
    std::uint64_t evicted = 0;    // members dropped because the view was full
    std::uint64_t forgotten = 0;  // left or silent members dropped after their time
    History history;              // the last hour
};

// What changed since the view last handed its changes over.
struct GroupChanges {
    bool tooMany = false;                 // more members changed than the view holds: a snapshot tells it
    std::vector<MemberSnapshot> members;  // added or changed
    std::vector<std::string> removed;     // forgotten or evicted
    // After a round of requests: the last one, and the history points added since.
    std::optional<WallClock::time_point> lastRequest;
    History history;
};

class GroupView {
public:
    static constexpr int kSilentAfterRequests = 3;
    static constexpr std::chrono::hours kHistory{1};
    static constexpr std::size_t kMaxMembers = 4096;  // as many as an agent's member list holds
    // Past the bound, this many more go at once, so that a flood of new sources sorts the
    // members once per batch rather than once per source.
    static constexpr std::size_t kEvictedAtOnce = kMaxMembers / 16;
    static constexpr std::chrono::minutes kForgetLeftAfter{10};
    static constexpr std::chrono::hours kForgetSilentAfter{1};

    GroupView(std::string group, std::string groupAddress, bool capturing);

    // Whether a member just heard is still to be welcomed, and with what claim.
    enum class Welcome {
        No,          // it was welcomed, it greeted (so it knows the observer), or it just left
        FirstHeard,  // heard for the first time: as likely a forged source as a member
        SpokeAgain,  // heard before: a forged source is heard once
    };
    // A message heard from `from`: every message is a sign of life, a leave included.
    Welcome Heard(const std::string& from, std::int32_t command, std::string_view data, MonotonicClock::time_point at);
    // The member was sent the announcement that welcomes it.
    void Welcomed(const std::string& address);
    void HeardMalformed() { ++mMalformed, ++mVersion; }
    // A list request went out: members that answered none of the last three turn silent, left
    // and silent members past their time are forgotten, and the member count goes into the
    // history.
    void RequestSent(MonotonicClock::time_point at);
    void SetBound(bool bound);

    std::uint64_t Version() const noexcept { return mVersion; }
    std::size_t Size() const noexcept { return mMembers.size(); }
    GroupSnapshot Snapshot(const Instant& now) const;
    // What changed since the last call, as of `now`; the next call starts afresh.
    GroupChanges TakeChanges(const Instant& now);

private:
    struct Member : MemberRecord {
        MonotonicClock::time_point firstSeen;
        MonotonicClock::time_point lastHeard;
        MemberState state = MemberState::Present;
        bool welcomed = false;
    };

    void Forget(MonotonicClock::time_point at);
    void EvictBeyondTheBound();
    void Touch(const std::string& address);
    static MemberSnapshot SnapshotOf(const Member& member, const Instant& now);

    std::string mGroup;
    std::string mGroupAddress;
    bool mCapturing;
    bool mBound = false;
    std::map<std::string, Member> mMembers;
    std::map<std::string, std::uint64_t> mReceived;
    std::uint64_t mMalformed = 0;
    std::uint64_t mRequestsSent = 0;
    std::uint64_t mEvicted = 0;
    std::uint64_t mForgotten = 0;
    std::deque<MonotonicClock::time_point> mRequests;  // the last ones sent, oldest first
    std::deque<std::pair<MonotonicClock::time_point, std::uint64_t>> mHistory;
    std::uint64_t mVersion = 1;
    // Since TakeChanges: the members heard, turned silent or dropped, unless there were too
    // many to hold, and the rounds of requests.
    std::set<std::string> mTouched;
    bool mTooManyTouched = false;
    std::size_t mRoundsUntaken = 0;
};

}  // namespace tintcheck::tool
