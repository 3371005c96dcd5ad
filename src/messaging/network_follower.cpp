/*
 * Tracks the route toward one multicast group and moves the endpoint's membership onto the route's
 * interface when that route changes. NetworkChanged passes news of a change through a settling
 * delay. Follow compares a fresh route look-up with the one kept in mLast and returns an Outcome
 * only when they differ. DescribeNetworkChange turns that Outcome into text, and Remember sets the
 * starting point without touching the socket.
 */
#include "messaging/network_follower.h"

#include "platform/bsd_errors.h"
#include "platform/ipv4_text.h"
#include "platform/os/network_system.h"

namespace tintcheck {

NetworkFollower::NetworkFollower(std::string groupAddress)
    : mGroupAddress(std::move(groupAddress)), mGroup(ParseDottedDecimal(mGroupAddress).value_or(0)) {}

bool NetworkFollower::NetworkChanged(Clock::time_point now) {
    if (mWatch.TakeNews()) mSettler.Noted(now);
    return mSettler.Due(now);
}

// A failed look-up and an interface that is not running both count as no route; two routes are
// equal when their interface index and source address match.
std::optional<NetworkFollower::Where> NetworkFollower::LookUp(RouteInterface& route) const {
    if (os::LookUpRoute(mGroup, route) != 0 || !route.running) return std::nullopt;
    return Where{route.index, route.source};
}

void NetworkFollower::Remember() {
    RouteInterface route;
    mLast = LookUp(route);
    mRoute = mLast ? route : RouteInterface{};
}

std::optional<NetworkFollower::Outcome> NetworkFollower::Follow(UDPSocket& endpoint) {
    RouteInterface route;
    const std::optional<Where> now = LookUp(route);
    // Nothing has changed since the last call, and that includes finding no route twice in a row,
    // so there is nothing to report.
    if (now == mLast) return std::nullopt;
    mLast = now;
    mRoute = now ? route : RouteInterface{};
    if (!now) return Outcome{Outcome::Kind::NoRoute, {}, 0};
    std::int32_t refusal = 0;
    switch (endpoint.MoveMembership(mGroupAddress, route.index, refusal)) {
        case UDPSocket::MembershipMove::NotJoined: return std::nullopt;
        case UDPSocket::MembershipMove::AlreadyThere: return Outcome{Outcome::Kind::Stayed, route, 0};
        case UDPSocket::MembershipMove::Moved: return Outcome{Outcome::Kind::Joined, route, 0};
        case UDPSocket::MembershipMove::Refused: break;
    }
    // Tried again at the next change, whatever it is.
    mLast.reset();
    return Outcome{Outcome::Kind::Refused, route, refusal};
}

std::string DescribeNetworkChange(const NetworkFollower::Outcome& outcome, const std::string& groupName,
                                  const std::string& groupAddress) {
    const std::string group = "the group " + groupName;
    const std::string where = " on " + outcome.route.name + " (" + FormatDottedDecimal(outcome.route.source) + ")";
    constexpr const char* kAfter = " after a network change";
    switch (outcome.kind) {
        case NetworkFollower::Outcome::Kind::Joined: return "joined " + group + where + kAfter;
        case NetworkFollower::Outcome::Kind::Stayed: return "in " + group + where + kAfter;
        case NetworkFollower::Outcome::Kind::NoRoute:
            // A NoRoute outcome carries an empty route, so this text names the group address
            // rather than an interface.
            return "no route to " + group + " at " + groupAddress + kAfter + "; joining again when one appears";
        case NetworkFollower::Outcome::Kind::Refused:
            return "cannot join " + group + where + kAfter + ": " + DescribeSocketError(outcome.refusal) +
                   "; trying again at the next change";
    }
    return {};
}

}  // namespace tintcheck
