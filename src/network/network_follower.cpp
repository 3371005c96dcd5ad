#include "network/network_follower.h"

#include <utility>

#include "network/route_lookup.h"
#include "platform/bsd_errors.h"
#include "platform/ipv4_text.h"

namespace tintcheck {

NetworkFollower::NetworkFollower(std::string groupAddress)
    : mGroupAddress(std::move(groupAddress)), mGroup(ParseDottedDecimal(mGroupAddress).value_or(0)) {}

void NetworkFollower::Watch() {
    mWatchWanted = true;
    mWatchFailure = mWatch.Open();
    // Not open: the backoff's wait starts now.
    if (mWatchFailure != 0) static_cast<void>(mWatchRetry.Due(false, Clock::now()));
}

std::optional<NetworkFollower::Clock::time_point> NetworkFollower::NextDeadline(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](std::optional<Clock::time_point> at) {
        if (at && (!next || *at < *next)) next = at;
    };
    consider(mSettler.NextDue());
    // A failure whose wait has not started yet is looked at now, which starts it.
    if (mWatchWanted && !mWatch.IsOpen()) consider(mWatchRetry.NextAttempt().value_or(now));
    if (mJoinRefused) consider(mJoinRetry.NextAttempt().value_or(now));
    if (mWatch.IsOpen() && mWatch.WaitHandle() == kNoSocket) consider(now + kLookWithoutHandle);
    return next;
}

void NetworkFollower::KeepWatching(Clock::time_point now) {
    const bool open = !mWatchWanted || mWatch.IsOpen();
    // A watch that the system has just stopped serving is opened again at once, and said once
    // when that fails too; later attempts wait for the backoff and stay quiet.
    const bool stopped = !open && mWatch.ClosingError() != 0;
    if (!mWatchRetry.Due(open, now) && !stopped) return;
    if (const std::int32_t error = mWatch.Open(); error != 0) {
        if (stopped) mWatchFailure = error;
        return;
    }
    // Blind meanwhile: anything may have changed.
    mNews.AddEvery();
    mSettler.Noted(now);
}

bool NetworkFollower::NetworkChanged(Clock::time_point now) {
    if (mWatch.TakeNews(&mNews)) mSettler.Noted(now);
    KeepWatching(now);
    const bool retry = mJoinRetry.Due(!mJoinRefused, now);
    return mSettler.Due(now) || retry;
}

std::int32_t NetworkFollower::TakeWatchFailure() noexcept { return std::exchange(mWatchFailure, 0); }

std::optional<NetworkFollower::Where> NetworkFollower::WhereOf(const RouteInterface& route) {
    if (route.index == 0 || !route.running) return std::nullopt;
    return Where{route.index, route.source};
}

std::optional<NetworkFollower::Where> NetworkFollower::LookUp(RouteInterface& route) const {
    if (LookUpRoute(mGroup, route) != 0) return std::nullopt;
    return WhereOf(route);
}

void NetworkFollower::Remember(const UDPSocket& endpoint) {
    const RouteInterface* held = endpoint.MembershipRoute(mGroupAddress);
    mLast = held != nullptr ? WhereOf(*held) : std::nullopt;
    mRoute = mLast ? *held : RouteInterface{};
}

std::optional<NetworkFollower::Outcome> NetworkFollower::Follow(UDPSocket& endpoint) {
    const NetworkNews news = std::exchange(mNews, {});
    const RouteInterface* held = endpoint.MembershipRoute(mGroupAddress);
    if (held == nullptr) return std::nullopt;
    RouteInterface route;
    const std::optional<Where> now = LookUp(route);
    // News of the interface that holds the membership: it may have been made anew under its
    // index, which leaves the socket's membership there stale.
    const bool renew = now && held->index == now->index && news.Concerns(now->index);
    if (now == mLast && !renew) return std::nullopt;
    mLast = now;
    mRoute = now ? route : RouteInterface{};
    if (!now) return Outcome{Outcome::Kind::NoRoute, {}, 0};
    std::int32_t refusal = 0;
    switch (endpoint.HoldMembership(mGroupAddress, route, renew, refusal)) {
        case UDPSocket::MembershipMove::NotJoined: return std::nullopt;
        case UDPSocket::MembershipMove::AlreadyThere:
        case UDPSocket::MembershipMove::Renewed: mJoinRefused = false; return Outcome{Outcome::Kind::Stayed, route, 0};
        case UDPSocket::MembershipMove::Moved: mJoinRefused = false; return Outcome{Outcome::Kind::Joined, route, 0};
        case UDPSocket::MembershipMove::Refused: break;
    }
    // Tried again with the backoff, or at the next change, whichever comes first.
    mLast.reset();
    mJoinRefused = true;
    static_cast<void>(mJoinRetry.Due(false, Clock::now()));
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
            return "no route to " + group + " at " + groupAddress + kAfter + "; joining again when one appears";
        case NetworkFollower::Outcome::Kind::Refused:
            return "cannot join " + group + where + kAfter + ": " + DescribeSocketError(outcome.refusal) +
                   "; trying again";
    }
    return {};
}

}  // namespace tintcheck
