// The agent's words for the operator: the lines it writes when its endpoint fails, when it holds
// again and when the system gives it less than it needs, and its status for the service manager
// (what a change of the network meant is worded in network/following_pass.h, as the client words
// it). A normal run writes no line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "network/following.h"
#include "platform/notices.h"

namespace tintcheck {

// The step that failed: binding the port, joining the group, the bound socket later on, or the
// send of the agent's announcement (the socket stays bound).
enum class FailedStep { Bind, Join, Socket, Announce };

struct EndpointPlace {
    std::int32_t port;
    std::string groupName;
    std::string groupAddress;
};

// Writes one sentence below as the agent's line: "tintCHECK_AutoDiscover: " and the sentence.
void Tell(std::string_view sentence, NoticeKind kind);

std::string FailureNotice(const EndpointPlace& place, FailedStep step, std::int32_t errorCode,
                          std::chrono::milliseconds retryIn);
std::string RecoveryNotice(const EndpointPlace& place);
// The announcement went out after its send had failed.
std::string AnnouncedNotice(const EndpointPlace& place);

// The system gave the socket less receive buffer than asked for, so that a fleet starting together
// may overflow it; `cap` names the setting that limits it, empty where none does.
std::string ReceiveBufferNotice(std::int32_t granted, std::int32_t asked, std::string_view cap);
// The service manager could not be told that the agent is ready.
std::string ReadinessNotice(std::int32_t errorCode);

// What the agent does, for the service manager's status: a member of the group, on the
// interface `route` names (none while unknown).
std::string MemberStatus(const EndpointPlace& place, const RouteInterface& route);

}  // namespace tintcheck
