// The members as an Ansible inventory: JSON that Ansible's yaml inventory plugin reads from a
// file named *.json, with every member a host of the group `tintcheck`.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "shared/arguments.h"
#include "shared/member_record.h"

namespace tintcheck::tool {

// {"tintcheck": {"hosts": {ADDRESS: {tintcheck_*: ...}}}}: each host's variables are the fields
// of `members --json` with the prefix tintcheck_, its state and its group. Only members inside
// `subnets` are hosts (all when it is empty): Ansible must not connect with the operator's
// credentials to a host that a forged source named.
nlohmann::json AnsibleInventory(const std::vector<ListedMember>& members, const std::string& group,
                                const std::vector<Subnet>& subnets = {});

}  // namespace tintcheck::tool
