// What `tintcheck serve` knows of the group: every member it has heard, with when it was first
// seen, its last sign of life, what it sent and its state, the counters that /metrics exports,
// and the member count over the last hour. It is fed by the event loop and read, as immutable
// snapshots, by the HTTP server.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "message_kind.h"

namespace tintcheck::tool {

enum class MemberState {
    Present,  // it showed a sign of life since the third request before the last one
    Silent,   // it answered none of the last three requests
    Left,     // it announced its departure, and nothing since
};

const char* StateName(MemberState state) noexcept;

// The name of a kind of message in the metrics: join, list_request, leave, greeting, application.
const char* KindName(MessageKind kind) noexcept;

struct MemberView {
    std::string address;
    std::chrono::system_clock::time_point firstSeen;
    std::chrono::system_clock::time_point lastSeen;
    int answers = 0;
    int greetings = 0;
    MemberState state = MemberState::Present;
};

// The view as the HTTP server reads it: everything needed to answer any request.
struct GroupSnapshot {
    std::uint64_t version = 0;  // grows with every change
    std::string group;
    std::string groupAddress;
    bool bound = false;  // the group socket (or the capture) is open
    bool capturing = false;
    std::chrono::system_clock::time_point lastRequest{};  // epoch while none was sent
    std::vector<MemberView> members;                     // in address order
    std::map<std::string, std::uint64_t> received;       // by message kind
    std::uint64_t malformed = 0;
    std::uint64_t requestsSent = 0;
    // (time, members present) once a round, for the last hour.
    std::vector<std::pair<std::chrono::system_clock::time_point, int>> history;
};

class GroupView {
public:
    using SystemClock = std::chrono::system_clock;

    static constexpr int kSilentAfterRequests = 3;
    static constexpr std::chrono::hours kHistory{1};

    GroupView(std::string group, std::string groupAddress, bool capturing);

    // A message heard from `from`: every message is a sign of life, a leave included. True
    // when the member was not known before.
    bool Heard(const std::string& from, std::int32_t command, std::string_view data, SystemClock::time_point at);
    void HeardMalformed() { ++mMalformed, ++mVersion; }
    // A list request went out: members that answered none of the last three turn silent, and
    // the member count goes into the history.
    void RequestSent(SystemClock::time_point at);
    void SetBound(bool bound);

    std::uint64_t Version() const noexcept { return mVersion; }
    GroupSnapshot Snapshot() const;

private:
    struct Member {
        SystemClock::time_point firstSeen;
        SystemClock::time_point lastSeen;
        int answers = 0;
        int greetings = 0;
        MemberState state = MemberState::Present;
    };

    std::string mGroup;
    std::string mGroupAddress;
    bool mCapturing;
    bool mBound = false;
    std::map<std::string, Member> mMembers;
    std::map<std::string, std::uint64_t> mReceived;
    std::uint64_t mMalformed = 0;
    std::uint64_t mRequestsSent = 0;
    std::deque<SystemClock::time_point> mRequests;  // the last ones sent, oldest first
    std::deque<std::pair<SystemClock::time_point, int>> mHistory;
    std::uint64_t mVersion = 1;
};

// /members.json and the data of each event on /events: the fields of `members --json`, with
// each member's state and times, the time of the last request and the history.
std::string MembersJson(const GroupSnapshot& snapshot);

// /metrics, in the Prometheus text exposition format, as of `now`.
std::string MetricsText(const GroupSnapshot& snapshot, std::chrono::system_clock::time_point now,
                        std::string_view version);

}  // namespace tintcheck::tool
