// The member object that `members --json` and serve's /members.json share, and the group that
// both name: one writer, so that the two documents cannot drift apart.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "member_record.h"

namespace tintcheck::tool {

// {"group", "address"}: the group's name and its multicast address.
nlohmann::json GroupJson(const std::string& group, const std::string& groupAddress);

// {"address", "answers", "greetings", "agent"}; "agent" is null unless `agentKnown` (the client
// announced itself, so that agents greeted it).
nlohmann::json MemberJson(const MemberRecord& member, bool agentKnown);

}  // namespace tintcheck::tool
