/*
 * Builds the inventory from the listed members, skipping any address outside the subnets, and
 * gives each host its state, its group and every field MemberJson writes, each key prefixed.
 */
#include "members/ansible_inventory.h"

#include "shared/member_json.h"

namespace tintcheck::tool {

nlohmann::json AnsibleInventory(const std::vector<ListedMember>& members, const std::string& group,
                                const std::vector<Subnet>& subnets) {
    nlohmann::json hosts = nlohmann::json::object();
    for (const ListedMember& member : members) {
        if (!InsideSubnets(member.record.address, subnets)) continue;
        // Prefixed, so that no field passes for one of Ansible's own variables.
        nlohmann::json variables = {{"tintcheck_state", StateName(member.state)}, {"tintcheck_group", group}};
        const nlohmann::json fields = MemberJson(member.record, member.agent);
        // For example "answers" becomes tintcheck_answers, and an agent that is not known stays
        // null.
        for (auto field = fields.begin(); field != fields.end(); ++field) variables["tintcheck_" + field.key()] = *field;
        hosts[member.record.address] = std::move(variables);
    }
    return {{"tintcheck", {{"hosts", std::move(hosts)}}}};
}

}  // namespace tintcheck::tool
