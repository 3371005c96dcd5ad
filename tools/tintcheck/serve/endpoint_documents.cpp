/*
 * Renders one group snapshot into the observer's answers: JSON for /members.json and /sd, and the
 * Prometheus text format for /metrics. CountByState gives each of the three states a count, zero
 * included, which the JSON's counts object and the members gauge both use. LabelValue escapes text
 * placed in label values, and Family writes the HELP and TYPE lines that open each metric family.
 */
#include "serve/endpoint_documents.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "shared/member_json.h"
#include "shared/message_kind.h"
#include "shared/output.h"

namespace tintcheck::tool {

namespace {

// The order in which /metrics lists the states of the members gauge.
constexpr MemberState kStates[] = {MemberState::Present, MemberState::Silent, MemberState::Left};

// Milliseconds since the wall clock's epoch; the history points use it.
std::int64_t UnixMilliseconds(WallClock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// A label value of the text format: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        // A backslash or double quote gets a backslash before it, and a line feed becomes the two
        // characters \n: a"b gives a\"b.
        if (c == '\\' || c == '"') escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

// Each family's HELP and TYPE lines come before its samples.
void Family(std::string& text, const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::map<MemberState, std::uint64_t> CountByState(const GroupSnapshot& snapshot) {
    // All three states start at zero, so counts.at in MetricsText finds each one and the JSON
    // lists a state even when no member is in it.
    std::map<MemberState, std::uint64_t> counts{
        {MemberState::Present, 0}, {MemberState::Silent, 0}, {MemberState::Left, 0}};
    for (const MemberSnapshot& member : snapshot.members) ++counts[member.state];
    return counts;
}

}  // namespace

std::string MembersJson(const GroupSnapshot& snapshot) {
    nlohmann::json document = GroupJson(snapshot.group, snapshot.groupAddress);
    document["capture"] = snapshot.capturing;
    // A default time point means no request has been sent yet, and it becomes null.
    document["last_request"] = snapshot.lastRequest == WallClock::time_point{}
                                   ? nlohmann::json()
                                   : nlohmann::json(IsoTime(snapshot.lastRequest));
    document["members"] = nlohmann::json::array();
    for (const MemberSnapshot& member : snapshot.members) document["members"].push_back(MemberSnapshotJson(member));
    nlohmann::json counts = nlohmann::json::object();
    // The counts object is keyed by state name, one key per entry of CountByState.
    for (const auto& [state, count] : CountByState(snapshot)) counts[StateName(state)] = count;
    document["counts"] = counts;
    document["history"] = HistoryJson(snapshot.history);
    return JsonLine(document);
}

nlohmann::json MemberSnapshotJson(const MemberSnapshot& member) {
    nlohmann::json entry = MemberJson(member, member.IsAgent());
    entry["state"] = StateName(member.state);
    entry["first_seen"] = IsoTime(member.firstSeen);
    entry["last_seen"] = IsoTime(member.lastSeen);
    return entry;
}

nlohmann::json HistoryJson(const History& history) {
    nlohmann::json points = nlohmann::json::array();
    // Each point becomes a two-element array, [milliseconds, members present].
    for (const auto& [at, present] : history) points.push_back({UnixMilliseconds(at), present});
    return points;
}

std::string SdJson(const GroupSnapshot& snapshot, const SdOptions& options) {
    std::vector<ListedMember> members;
    members.reserve(snapshot.members.size());
    for (const MemberSnapshot& member : snapshot.members) {
        // Each member is listed with its state and whether it is an agent, for SdTargetGroups to
        // build target groups from.
        members.push_back({member, member.state, member.IsAgent()});
    }
    return JsonLine(SdTargetGroups(members, options, snapshot.group));
}

std::string MetricsText(const GroupSnapshot& snapshot, MonotonicClock::time_point now, std::string_view version) {
    std::string text;
    Family(text, "tintcheck_members", "gauge", "Members of the group heard by this observer, by state.");
    const auto counts = CountByState(snapshot);
    // Each state gets a line even when its count is zero.
    for (const MemberState state : kStates) {
        text += std::string("tintcheck_members{state=\"") + StateName(state) + "\"} " +
                std::to_string(counts.at(state)) + "\n";
    }
    // The state rides along so that alert rules can pass over members that left on purpose.
    Family(text, "tintcheck_member_silence_seconds", "gauge",
           "Seconds since the member's last sign of life, with its state (present, silent, left).");
    for (const MemberSnapshot& member : snapshot.members) {
        char seconds[32];
        // A member last heard after `now` would have a negative silence, so it is clamped to zero;
        // one heard 1.5 s before now gives 1.500.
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
    // Every kind in kKindNames gets a line, 0 when none was received, so each series exists from
    // the first scrape.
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
    // The bound flag becomes a 1 or 0 sample.
    text += std::string("tintcheck_group_socket_up ") + (snapshot.bound ? "1" : "0") + "\n";
    Family(text, "tintcheck_build_info", "gauge", "The observer's version; always 1.");
    // The version is escaped like any label value; the sample is always 1.
    text += "tintcheck_build_info{version=\"" + LabelValue(version) + "\"} 1\n";
    return text;
}

}  // namespace tintcheck::tool
