/*
 * Passes the route lookup straight to the OS backend; its status and the filled `route` come back
 * unchanged.
 */
#include "network/route_lookup.h"

#include "platform/os/network_system.h"

namespace tintcheck {

std::int32_t LookUpRoute(std::uint32_t destination, RouteInterface& route) noexcept {
    return os::LookUpRoute(destination, route);
}

}  // namespace tintcheck
