// The agent's lines for the operator when its endpoint fails and when it holds again. A normal
// run writes none.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/network_follower.h"

namespace tintcheck {

// The step that failed: binding the port, joining the group, or the bound socket later on.
enum class FailedStep { Bind, Join, Socket };

struct EndpointPlace {
    std::int32_t port;
    std::string groupName;
    std::string groupAddress;
};

std::string FailureNotice(const EndpointPlace& place, FailedStep step, std::int32_t errorCode,
                          std::chrono::milliseconds retryIn);
std::string RecoveryNotice(const EndpointPlace& place);

// After a change of the host's network that concerned the group.
std::string NetworkChangeNotice(const EndpointPlace& place, const NetworkFollower::Outcome& outcome);
// The system gave the socket less receive buffer than asked for, so that a fleet starting together
// may overflow it; `cap` names the setting that limits it, empty where none does.
std::string ReceiveBufferNotice(std::int32_t granted, std::int32_t asked, std::string_view cap);
// The network cannot be watched: changes go unseen until the agent starts again.
std::string NetworkWatchNotice(std::int32_t errorCode);

}  // namespace tintcheck
