// The events of /events, as text ready to send. A stream starts with `members`, the whole
// snapshot; after it, each change is one small event, so that a change costs a stream what
// changed and not what the snapshot holds.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "serve/group_view.h"

namespace tintcheck::tool {

// `members`, whose data is the document of /members.json: the event around it, in three pieces,
// so that the document is sent as it is and never copied.
std::array<std::string_view, 3> MembersEvent(std::string_view membersJson);

// `member` for each member added or changed, its object as in /members.json's "members";
// `removed` for each member gone, {"address"}; and after a round of requests `group`,
// {"last_request", "history"} with the history points added.
std::string ChangeEvents(const GroupChanges& changes);

}  // namespace tintcheck::tool
