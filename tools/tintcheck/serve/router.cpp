/*
 * Matches the path of a request target, the part before any '?', exactly against a fixed table;
 * any other path, '/members.json/' too, is Route::None.
 */
#include "serve/router.h"

#include <array>
#include <utility>

namespace tintcheck::tool {

namespace {

constexpr std::array<std::pair<std::string_view, Route>, 6> kRoutes{{
    {"/", Route::Page},
    {"/members.json", Route::MembersJson},
    {"/metrics", Route::Metrics},
    {"/healthz", Route::Health},
    {"/events", Route::Events},
    {"/sd", Route::Sd},
}};

}  // namespace

Route RouteOf(std::string_view target) noexcept {
    // Without a '?', find gives npos and substr keeps the whole target.
    const std::string_view path = target.substr(0, target.find('?'));
    for (const auto& [known, route] : kRoutes) {
        if (path == known) return route;
    }
    return Route::None;
}

}  // namespace tintcheck::tool
