// The receive buffer that a member needs when a whole fleet starts at once (power back in a
// building, a rack on one switch): it receives every member's announcement and a greeting from
// every member before it has taken many of them, at ten datagrams a second, so the kernel holds
// them meanwhile. What waits there is the kernel's memory, charged per datagram while it waits,
// not the process's.
#pragma once

#include <cstdint>

namespace tintcheck {

// What one small datagram takes of a receive buffer, counted as the size asked for: Linux
// charges each its whole kernel buffer, some 850 bytes, against twice the size asked for.
inline constexpr std::int32_t kSmallDatagramCost = 425;

// The members whose announcement and greeting can wait at once in a receive buffer of `bytes`,
// counted as the size asked for.
constexpr std::int32_t MembersHeldBy(std::int32_t bytes) noexcept { return bytes / (2 * kSmallDatagramCost); }

// The fleet on one segment that a member is made to hold when it starts together with it.
inline constexpr std::int32_t kFleetSize = 1000;

// What a member asks for: 2 MiB, 4 MiB as Linux counts it, room for a start of some 2,400
// members at once, so that a fleet of kFleetSize starting together loses nothing with room to
// spare.
inline constexpr std::int32_t kFleetReceiveBuffer = 2 << 20;
static_assert(MembersHeldBy(kFleetReceiveBuffer) >= 2 * kFleetSize);

}  // namespace tintcheck
