/*
 * Turns group changes into the text of server-sent events for /events. MembersEvent frames an
 * already serialized snapshot. ChangeEvents joins member events, then removed events, then one
 * group event.
 */
#include "serve/stream_events.h"

#include "serve/endpoint_documents.h"
#include "shared/output.h"

namespace tintcheck::tool {

namespace {

constexpr std::string_view kMembersEventStart = "event: members\ndata: ";
constexpr std::string_view kEventEnd = "\n\n";

// JsonLine writes the data with no newline, so it fits on the single data line, and the blank line
// of kEventEnd closes the event.
void Append(std::string& events, std::string_view name, const nlohmann::json& data) {
    events += "event: ";
    events += name;
    events += "\ndata: ";
    events += JsonLine(data);
    events += kEventEnd;
}

}  // namespace

std::array<std::string_view, 3> MembersEvent(std::string_view membersJson) {
    return {kMembersEventStart, membersJson, kEventEnd};
}

std::string ChangeEvents(const GroupChanges& changes) {
    std::string events;
    for (const MemberSnapshot& member : changes.members) Append(events, "member", MemberSnapshotJson(member));
    for (const std::string& address : changes.removed) Append(events, "removed", {{"address", address}});
    // The group event is added only when lastRequest holds a time, and it carries the history
    // points with it.
    if (changes.lastRequest) {
        Append(events, "group",
               {{"last_request", IsoTime(*changes.lastRequest)}, {"history", HistoryJson(changes.history)}});
    }
    return events;
}

}  // namespace tintcheck::tool
