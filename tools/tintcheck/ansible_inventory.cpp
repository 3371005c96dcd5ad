/*
 * Builds the Ansible inventory from the member records. Each member inside the given subnets
 * becomes a host keyed by its address, and its variables are its member JSON fields with the
 * prefix tintcheck_, plus its state and group.
 */
#include "ansible_inventory.h"

#include "member_json.h"

namespace tintcheck::tool {

nlohmann::json AnsibleInventory(const std::vector<MemberRecord>& members, bool agentKnown, const std::string& group,
                                const std::vector<Subnet>& subnets) {
    nlohmann::json hosts = nlohmann::json::object();
    for (const MemberRecord& member : members) {
        if (!InsideSubnets(member.address, subnets)) continue;
        // Prefixed, so that no field passes for one of Ansible's own variables.
        nlohmann::json variables = {{"tintcheck_state", "present"}, {"tintcheck_group", group}};
        const nlohmann::json fields = MemberJson(member, agentKnown);
        for (auto field = fields.begin(); field != fields.end(); ++field) variables["tintcheck_" + field.key()] = *field;
        // A second record with the same address replaces the first one's variables.
        hosts[member.address] = std::move(variables);
    }
    return {{"tintcheck", {{"hosts", std::move(hosts)}}}};
}

}  // namespace tintcheck::tool
