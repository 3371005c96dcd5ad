// `tintcheck watch`: stays on the group and prints one line per message until interrupted.
#include "watch/watch.h"

#include "membership/wire.h"
#include "shared/message_kind.h"
#include "shared/output.h"

namespace tintcheck::tool {

namespace {

void PrintEvent(bool json, const std::string& from, std::int32_t command, const std::string& data) {
    const MessageKind kind = KindOf(command, data);
    const std::string event = EventName(kind);
    if (json) {
        nlohmann::json line{{"time", Timestamp()}, {"event", event}, {"from", from}};
        if (kind == MessageKind::Application) {
            line["command"] = command;
            PutData(line, data);
        }
        Line(JsonLine(line));
        return;
    }
    std::string text = Timestamp() + "  " + event + std::string(9 - std::min<std::size_t>(event.size(), 8), ' ') + from;
    if (kind == MessageKind::Application) text += "  command " + std::to_string(command) + "  " + ShowData(data);
    Line(text);
}

}  // namespace

int Watch(const Common& common, bool json, const std::atomic<bool>& stop) {
    // It hears its own announcement, as every member hears its own.
    Session session = Session::Listen(common, true);
    ToolEndpoint& endpoint = session.Endpoint();
    endpoint.onMessage = [json](const std::string& from, std::int32_t command, const std::string& data) {
        PrintEvent(json, from, command, data);
    };
    // On a machine whose agent holds the port, the machine is a member already: the client
    // only listens there.
    if (!session.Capturing()) {
        endpoint.SendToGroup(kMemberJoin, {});
        session.Check("announce the client to the group");
        session.FollowNetwork([&endpoint] { endpoint.SendToGroup(kMemberJoin, {}); });
    }
    // Until interrupted: no deadline ends a pass, only the stop, which each pass heeds.
    session.RunUntil(Session::Clock::time_point::max(), stop);
    if (!session.Capturing()) endpoint.SendToGroup(kMemberLeave, {});
    return kExitSuccess;
}

}  // namespace tintcheck::tool
