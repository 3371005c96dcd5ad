/*
 * Builds the JSON objects for a group and for one member; the member's "agent" is true or false
 * only when agentKnown, else null.
 */
#include "member_json.h"

namespace tintcheck::tool {

nlohmann::json GroupJson(const std::string& group, const std::string& groupAddress) {
    return {{"group", group}, {"address", groupAddress}};
}

nlohmann::json MemberJson(const MemberRecord& member, bool agentKnown) {
    return {{"address", member.address},
            {"answers", member.answers},
            {"greetings", member.greetings},
            {"agent", agentKnown ? nlohmann::json(member.IsAgent()) : nlohmann::json(nullptr)}};
}

}  // namespace tintcheck::tool
