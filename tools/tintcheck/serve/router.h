// Which resource of the observer's server a request target names: every path it serves, by
// name, and none for any other.
#pragma once

#include <string_view>

namespace tintcheck::tool {

enum class Route {
    Page,         // /
    MembersJson,  // /members.json
    Metrics,      // /metrics
    Health,       // /healthz
    Events,       // /events
    Sd,           // /sd: Prometheus HTTP service discovery
    None,         // anything else: 404
};

// The route of a request target; a query string does not change it.
Route RouteOf(std::string_view target) noexcept;

}  // namespace tintcheck::tool
