/*
 * Writes the JSON objects for the group and for one member.
 */
#include "shared/member_json.h"

namespace tintcheck::tool {

nlohmann::json GroupJson(const std::string& group, const std::string& groupAddress) {
    return {{"group", group}, {"address", groupAddress}};
}

nlohmann::json MemberJson(const MemberRecord& member, std::optional<bool> agent) {
    return {{"address", member.address},
            {"answers", member.answers},
            {"greetings", member.greetings},
            {"agent", agent ? nlohmann::json(*agent) : nlohmann::json(nullptr)}};
}

}  // namespace tintcheck::tool
