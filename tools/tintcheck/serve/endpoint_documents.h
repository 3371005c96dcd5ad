// What the observer's server answers, rendered from one snapshot of the group: the document of
// /members.json (which /events also sends whole, as its `members` event), the target groups of
// /sd and the text of /metrics. The page is serve_page.html; the change events of /events are
// stream_events.h.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "serve/group_view.h"
#include "shared/sd_targets.h"

namespace tintcheck::tool {

// /members.json, and the whole snapshot that /events sends first: the fields of `members --json`,
// with each member's state and times, the time of the last request and the history.
std::string MembersJson(const GroupSnapshot& snapshot);
// One member's object in /members.json's "members", which the event of its change repeats.
nlohmann::json MemberSnapshotJson(const MemberSnapshot& member);
// History points as /members.json gives them: [Unix milliseconds, members present].
nlohmann::json HistoryJson(const History& history);

// /sd: the members as Prometheus HTTP service discovery's target groups.
std::string SdJson(const GroupSnapshot& snapshot, const SdOptions& options);

// /metrics, in the Prometheus text exposition format, as of `now`.
std::string MetricsText(const GroupSnapshot& snapshot, MonotonicClock::time_point now, std::string_view version);

}  // namespace tintcheck::tool
