// `tintcheck send`: one application message to the group or to one member, and nothing else.
#include "send/send.h"

#include "messaging/group_address.h"

namespace tintcheck::tool {

int Send(const Common& common, const std::string& to, std::int32_t command, const std::string& data) {
    Session session = Session::Sender(common);
    ToolEndpoint& endpoint = session.Endpoint();
    if (to.empty()) {
        endpoint.SendToGroup(command, data);
        session.CheckEveryOperation("send to the group " + common.group + " at " + HashGroupNameToIP(common.group));
    } else {
        endpoint.SendToMember(to, command, data);
        session.CheckEveryOperation("send to " + to);
    }
    return kExitSuccess;
}

}  // namespace tintcheck::tool
