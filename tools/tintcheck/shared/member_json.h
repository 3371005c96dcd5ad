// The member object that `members --json` and serve's /members.json share, and the group that
// both name: one writer, so that the two documents cannot drift apart.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "shared/member_record.h"

namespace tintcheck::tool {

// {"group", "address"}: the group's name and its multicast address.
nlohmann::json GroupJson(const std::string& group, const std::string& groupAddress);

// {"address", "answers", "greetings", "agent"}; "agent" is null while `agent` is unknown (the
// client did not announce itself, so that no agent greeted it).
nlohmann::json MemberJson(const MemberRecord& member, std::optional<bool> agent);

}  // namespace tintcheck::tool
