// Prometheus service discovery: the JSON list of target groups that http_sd_configs (serve's
// /sd) and file_sd_configs (`members --format file-sd`) read. One group per member, so that its
// meta labels can say what is known of it; they become target labels only by relabelling.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/arguments.h"
#include "shared/member_record.h"

namespace tintcheck::tool {

struct SdOptions {
    std::vector<std::uint16_t> ports;  // one target ADDRESS:PORT for each; none turns discovery off
    bool all = false;                  // also silent and left members, and those that are not agents
    std::string observer;              // who discovered them, in the labels; none when empty
    // Only addresses inside these become targets (every address when empty): a forged source
    // outside the fleet's subnets must not make Prometheus probe it.
    std::vector<Subnet> subnets{};
};

nlohmann::json SdTargetGroups(const std::vector<ListedMember>& members, const SdOptions& options,
                              const std::string& group);

}  // namespace tintcheck::tool
