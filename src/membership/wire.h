// What every member of a discovery group shares on the wire: the membership commands, and the
// agent's port, group and greeting, which the client speaks too.
#pragma once

#include <cstdint>
#include <string_view>

namespace tintcheck {

enum MembershipCommand : std::int32_t {
    kMemberListRequest = -100,
    kMemberJoin = -101,
    kMemberLeave = -102,
};

// The agent's group and port.
inline constexpr std::int32_t kDiscoveryPort = 9090;
inline constexpr std::string_view kDiscoveryGroup = "tintCHECK4";

// What the agent sends to every member that announces itself.
inline constexpr std::int32_t kGreetingCommand = 0;
inline constexpr std::string_view kGreetingData = "S";

}  // namespace tintcheck
