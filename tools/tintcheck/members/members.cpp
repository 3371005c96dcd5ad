// `tintcheck members`: asks the group again and again until the answers stop, on a doubling
// schedule, and lists every member that showed a sign of life.
#include "members/members.h"

#include <algorithm>
#include <cstdio>

#include "members/ansible_inventory.h"
#include "members/listed_members.h"
#include "members/member_tally.h"
#include "membership/fleet_receive_buffer.h"
#include "membership/wire.h"
#include "messaging/group_address.h"
#include "os/file_replacement.h"
#include "os/terminal.h"
#include "platform/udp_socket.h"
#include "shared/member_json.h"
#include "shared/output.h"

namespace tintcheck::tool {

namespace {

using Clock = Session::Clock;

constexpr std::chrono::milliseconds kProgressEvery{100};

std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The members found so far and the time left, on one line of standard error that redraws itself.
class Progress {
public:
    explicit Progress(bool shown) : mShown(shown) {}
    ~Progress() { Clear(); }

    void Show(std::size_t members, Clock::duration left) {
        if (!mShown) return;
        const double seconds = std::chrono::duration<double>(left).count();
        std::fprintf(stderr, "\r\033[K%zu member%s so far, %.1f s left", members, members == 1 ? "" : "s",
                     seconds < 0 ? 0.0 : seconds);
        std::fflush(stderr);
        mDrawn = true;
    }

    void Clear() {
        if (!mDrawn) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        mDrawn = false;
    }

private:
    bool mShown;
    bool mDrawn = false;
};

// A document for another program: to standard output, or replacing --output at once.
void Emit(const MembersOptions& options, const nlohmann::json& document) {
    if (options.output.empty()) return Line(JsonLine(document));
    ReplaceFileContents(options.output, JsonLine(document) + "\n");
}

// Every member that answered is present; `greeted`: whether the client announced itself, so
// that agents could be told by their greetings.
std::vector<ListedMember> Listed(const std::vector<MemberRecord>& members, bool greeted) {
    std::vector<ListedMember> listed;
    listed.reserve(members.size());
    for (const MemberRecord& member : members) {
        listed.push_back({member, MemberState::Present, greeted ? std::optional(member.IsAgent()) : std::nullopt});
    }
    return listed;
}

// The document for another program that the format names; null for the formats that people read.
nlohmann::json Document(const Common& common, const MembersOptions& options, const std::vector<ListedMember>& members) {
    if (options.format == MembersFormat::FileSd) return SdTargetGroups(members, options.sd, common.group);
    if (options.format == MembersFormat::Ansible) return AnsibleInventory(members, common.group, options.sd.subnets);
    return nullptr;
}

void Print(const Common& common, const MembersOptions& options, const std::vector<ListedMember>& members) {
    if (options.format == MembersFormat::Json) {
        nlohmann::json document = GroupJson(common.group, HashGroupNameToIP(common.group));
        document["members"] = nlohmann::json::array();
        for (const ListedMember& member : members) {
            document["members"].push_back(MemberJson(member.record, member.agent));
        }
        if (options.expect) document["expected"] = *options.expect;
        Line(JsonLine(document));
        return;
    }
    for (const ListedMember& member : members) {
        std::string signs = Plural(member.record.answers, "answer", "answers");
        if (member.agent.has_value()) {
            signs += ", " + (*member.agent ? Plural(member.record.greetings, "greeting", "greetings")
                                           : std::string("no greeting: not an agent"));
        }
        Line(member.record.address + "  (" + signs + ")");
    }
}

// When the rounds of requests go out: at `start` plus each of `times`.
struct Schedule {
    Clock::time_point start;
    std::vector<std::chrono::milliseconds> times;
    bool announce;  // each round announces the client too
};

// Asks on `schedule` until the wait ends, enough members are known or `stop` is set; returns
// how many rounds went out.
std::size_t Ask(Session& session, const Common& common, const MembersOptions& options, const MemberTally& tally,
                const Schedule& schedule, const std::atomic<bool>& stop) {
    ToolEndpoint& endpoint = session.Endpoint();
    const auto end = schedule.start + options.wait;
    const auto& asks = schedule.times;
    Progress progress(StandardErrorIsTerminal() && options.format == MembersFormat::Text);
    std::size_t asked = 0;
    const auto done = [&] { return stop || (options.expect && tally.Count() >= *options.expect); };
    while (Clock::now() < end && !done()) {
        // Each round asks for the member list and announces the client, whose greetings tell
        // agents from other programs; every answer and every greeting is a sign of life.
        if (asked < asks.size() && Clock::now() >= schedule.start + asks[asked]) {
            if (schedule.announce) endpoint.SendToGroup(kMemberJoin, {});
            endpoint.SendToGroup(kMemberListRequest, {});
            session.Check("ask the group " + common.group + " at " + HashGroupNameToIP(common.group));
            ++asked;
        }
        const auto nextAsk = asked < asks.size() ? schedule.start + asks[asked] : end;
        const auto slice = std::min({end, nextAsk, Clock::now() + kProgressEvery});
        session.RunUntil(slice, stop);
        progress.Show(tally.Count(), end - Clock::now());
    }
    progress.Clear();
    return asked;
}

// A new list of no member must not empty a list that Prometheus or Ansible reads, as a short
// outage of the network would have it: every target would drop out until the next run. Answers
// that list nobody (from programs that are not agents, or forged sources outside --sd-subnet)
// are no better. Returns how many members the file keeps listing, or 0 when it is replaced.
std::size_t KeptMembers(const MembersOptions& options, const nlohmann::json& document) {
    if (options.output.empty() || options.allowEmpty || MembersListed(document) > 0) return 0;
    return MembersListedIn(options.output);
}

// Prints the list, or replaces --output with it; kExitKept when the file keeps its own instead.
int Output(const Common& common, const MembersOptions& options, const std::vector<ListedMember>& members) {
    const nlohmann::json document = Document(common, options, members);
    if (document.is_null()) {
        Print(common, options, members);
        return kExitSuccess;
    }
    if (const std::size_t kept = KeptMembers(options, document); kept > 0) {
        std::fprintf(stderr,
                     "tintcheck: no member to list answered within %.1f s; %s keeps the %zu it lists "
                     "(--allow-empty replaces it all the same)\n",
                     std::chrono::duration<double>(options.wait).count(), options.output.c_str(), kept);
        return kExitKept;
    }
    Emit(options, document);
    return kExitSuccess;
}

// Says when the list may lack members: some were still answering when the wait ended, or the
// receive buffer that the system granted may have overflowed.
void WarnOfMissing(const Session& session, const MemberTally& tally, bool stillAnswering) {
    if (stillAnswering) {
        std::fprintf(stderr,
                     "tintcheck: members were still answering when the wait ended; a longer --wait may list "
                     "more\n");
    }
    if (const std::int32_t capped = session.CappedReceiveBuffer();
        capped > 0 && tally.Count() >= static_cast<std::size_t>(MembersHeldBy(capped))) {
        std::fprintf(stderr,
                     "tintcheck: the system gave a receive buffer of %d bytes, not the %d asked for: it holds the "
                     "answers of some %d members at once, and a larger fleet's may be lost (raise %s to %d, or run "
                     "as root)\n",
                     capped, Session::kReceiveBuffer, MembersHeldBy(capped),
                     std::string(UDPSocket::ReceiveBufferCap()).c_str(), Session::kReceiveBuffer);
    }
}

}  // namespace

int Members(const Common& common, const MembersOptions& options, const std::atomic<bool>& stop) {
    Session session = Session::Listen(common, false);
    MemberTally tally;
    session.Endpoint().onMessage = [&](const std::string& from, std::int32_t command, const std::string& data) {
        tally.Heard(from, command, data, Clock::now());
    };
    // On a machine whose agent holds the port, a join or a leave would come from the agent's
    // address and tell every member that the agent came or went: there the client only asks.
    const Schedule schedule{Clock::now(), AskTimes(options.wait), !session.Capturing()};
    const std::size_t asked = Ask(session, common, options, tally, schedule, stop);
    if (schedule.announce) session.Endpoint().SendToGroup(kMemberLeave, {});  // the client leaves as it came

    const int status = Output(common, options, Listed(tally.InAddressOrder(), schedule.announce));
    if (status != kExitSuccess) return status;
    if (options.expect && tally.Count() < *options.expect) {
        std::fprintf(stderr, "tintcheck: %zu of %zu expected members answered within %.1f s\n", tally.Count(),
                     *options.expect, std::chrono::duration<double>(options.wait).count());
        return kExitIncomplete;
    }
    // A member heard for the first time after the last request means answers were still
    // coming: the list may be partial, and that is said.
    WarnOfMissing(session, tally,
                  !options.expect && asked > 0 && tally.Count() > 0 &&
                      tally.LastNewMember() > schedule.start + schedule.times[asked - 1] && !stop);
    return kExitSuccess;
}

}  // namespace tintcheck::tool
