// What the agent learns of its host's network on Windows (or Wine): whether the change watch
// opens, and the interface that a destination routes through.
//
// Usage: network_probe.exe DESTINATION
// Prints one key=value line each: watch (open or closed), watch_error, route (the lookup's
// result code), index, name, source (dotted decimal), running (1 or 0).
// Exit code: 0 when both the watch and the lookup succeed, 1 when either fails, 2 for usage.
#include <cstdio>
#include <optional>

#include "network/network_watch.h"
#include "network/route_lookup.h"
#include "platform/ipv4_text.h"

int main(int argc, char** argv) {
    const std::optional<std::uint32_t> destination = argc == 2 ? tintcheck::ParseDottedDecimal(argv[1]) : std::nullopt;
    if (!destination) {
        std::printf("usage: network_probe DESTINATION\n");
        return 2;
    }
    tintcheck::NetworkWatch watch;
    const std::int32_t watchError = watch.Open();
    std::printf("watch=%s\nwatch_error=%d\n", watch.IsOpen() ? "open" : "closed", static_cast<int>(watchError));

    tintcheck::RouteInterface route;
    const std::int32_t routeError = tintcheck::LookUpRoute(*destination, route);
    std::printf("route=%d\nindex=%u\nname=%s\nsource=%s\nrunning=%d\n", static_cast<int>(routeError),
                static_cast<unsigned>(route.index), route.name.c_str(),
                tintcheck::FormatDottedDecimal(route.source).c_str(), route.running ? 1 : 0);
    return watchError == 0 && routeError == 0 ? 0 : 1;
}
