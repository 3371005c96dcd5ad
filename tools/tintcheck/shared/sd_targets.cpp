#include "shared/sd_targets.h"

namespace tintcheck::tool {

namespace {

// Machines to scrape are agents that answer: a client of the group is a passing program, and a
// silent or left member has nothing to scrape. An agent that could not be told (the client was
// not greeted) is kept rather than missed. Outside the subnets given, nothing is scraped.
bool Scraped(const ListedMember& member, const SdOptions& options) {
    if (!InsideSubnets(member.record.address, options.subnets)) return false;
    return options.all || (member.state == MemberState::Present && member.agent.value_or(true));
}

std::string AgentLabel(const std::optional<bool>& agent) {
    if (!agent) return "unknown";
    return *agent ? "true" : "false";
}

}  // namespace

nlohmann::json SdTargetGroups(const std::vector<ListedMember>& members, const SdOptions& options,
                              const std::string& group) {
    nlohmann::json groups = nlohmann::json::array();
    for (const ListedMember& member : members) {
        if (!Scraped(member, options)) continue;
        nlohmann::json targets = nlohmann::json::array();
        for (const std::uint16_t port : options.ports) {
            targets.push_back(member.record.address + ":" + std::to_string(port));
        }
        nlohmann::json labels = {{"__meta_tintcheck_state", StateName(member.state)},
                                 {"__meta_tintcheck_agent", AgentLabel(member.agent)},
                                 {"__meta_tintcheck_group", group}};
        if (!options.observer.empty()) labels["__meta_tintcheck_observer"] = options.observer;
        groups.push_back({{"targets", std::move(targets)}, {"labels", std::move(labels)}});
    }
    return groups;
}

}  // namespace tintcheck::tool
