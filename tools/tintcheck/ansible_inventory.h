// The members as an Ansible inventory: JSON that Ansible's yaml inventory plugin reads from a
// file named *.json, with every member a host of the group `tintcheck`.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "member_record.h"

namespace tintcheck::tool {

// {"tintcheck": {"hosts": {ADDRESS: {tintcheck_*: ...}}}}: each host's variables are the fields
// of `members --json` with the prefix tintcheck_, its state and its group.
nlohmann::json AnsibleInventory(const std::vector<MemberRecord>& members, bool agentKnown, const std::string& group);

}  // namespace tintcheck::tool
