// Which interface the system sends to a destination through, as it stands now: the one way in
// the library's public headers to ask, so that nothing above the platform reaches the OS backend.
#pragma once

#include <cstdint>

#include "platform/route_interface.h"

namespace tintcheck {

// Fills `route` with the interface that a datagram to `destination` (host byte order) leaves by
// now; 0, or the system's error in the BSD numbering (bsd_errors.h): ENETUNREACH when no route
// leads there.
std::int32_t LookUpRoute(std::uint32_t destination, RouteInterface& route) noexcept;

}  // namespace tintcheck
