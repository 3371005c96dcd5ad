// Keeps an endpoint's group membership where the group's route is, as the host's network
// changes: a bridge or bond made anew, a hot-plugged interface back under a new index or the old
// one, a move from cable to Wi-Fi, a new address from a lease, a cable pulled and put back. The
// system holds a membership on the interface where it was joined; without this, an interface
// made anew or a route moved elsewhere leaves the member deaf.
//
// The owner drives it from the reactor: NetworkChanged whenever WaitHandle is readable or
// NextDeadline has come, then Follow when it answers true, and announces the member again when
// Follow says so. It acts at most once a
// second, and only on a change that concerns the group: its route's interface, that
// interface's address, or its state; it makes the membership again only where news says that the
// interface holding it was deleted, made anew or given another address. A join that the system refuses is tried again, 1 s later,
// then twice as late each time up to 30 s, news or none; a watch of the network that fails to
// open is opened again so, and one that the system stops serving is opened again at once, then
// so if that fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "network/change_settler.h"
#include "platform/network_news.h"
#include "network/network_watch.h"
#include "network/retry_backoff.h"
#include "platform/route_interface.h"
#include "platform/udp_socket.h"

namespace tintcheck {

class NetworkFollower {
public:
    using Clock = ChangeSettler::Clock;

    // What a change meant for the group.
    struct Outcome {
        enum class Kind {
            Joined,   // the membership moved to the route's interface: announce again
            Stayed,   // the route is back, its address changed, or its interface was made anew: announce again
            NoRoute,  // the group routes nowhere now, or through an interface that is down
            Refused,  // the system refused the membership on the route's interface
        };
        Kind kind;
        RouteInterface route;  // the group's route now; empty for NoRoute
        std::int32_t refusal = 0;  // the socket error code, for Refused

        bool Announce() const noexcept { return kind == Kind::Joined || kind == Kind::Stayed; }
    };

    // `groupAddress`: the group's multicast address, dotted-decimal.
    explicit NetworkFollower(std::string groupAddress);

    // Subscribes to the system's news, before the endpoint joins, so that no change in between
    // goes unseen; when it cannot, TakeWatchFailure says why. A watch that cannot be opened, or
    // fails later and cannot be opened again at once, is opened again with the backoff.
    void Watch();
    bool Watching() const noexcept { return mWatch.IsOpen(); }
    // For a loop that waits on sockets: readable when news waits (kNoSocket where none).
    SocketHandle WaitHandle() const noexcept { return mWatch.WaitHandle(); }

    // Takes the system's news; true when a burst of changes has settled, or a refused join is to
    // be tried again, and that is due now.
    bool NetworkChanged(Clock::time_point now);
    // When NetworkChanged must run again though no news comes: news settles, a refused join or
    // a closed watch is to be tried again, or, where the system cannot wake a wait for its news,
    // the next look at it (kLookWithoutHandle).
    std::optional<Clock::time_point> NextDeadline(Clock::time_point now) const;
    static constexpr std::chrono::milliseconds kLookWithoutHandle{100};
    // Once per lasting failure of the watch (it could not be opened, or the system stopped
    // serving it and it could not be opened again at once): the socket error code, for the owner
    // to say; 0 otherwise.
    std::int32_t TakeWatchFailure() noexcept;

    // Notes where `endpoint` has just made its membership of the group: later changes are
    // measured against it.
    void Remember(const UDPSocket& endpoint);
    // The group's route as last noted; an empty name while it leads nowhere or is unknown.
    const RouteInterface& Route() const noexcept { return mRoute; }

    // Holds `endpoint`'s membership of the group, made where the route placed it, on the
    // interface that the group routes through now, dropped wherever else, and made again where
    // news concerned that interface; says what changed for the group since the last call, or
    // nothing when nothing that concerns it did.
    std::optional<Outcome> Follow(UDPSocket& endpoint);

private:
    // The route as far as the group is concerned: where it leads and from which address, or
    // nothing while it leads nowhere that can carry a datagram.
    struct Where {
        std::uint32_t index;
        std::uint32_t source;
        friend bool operator==(const Where&, const Where&) = default;
    };
    std::optional<Where> LookUp(RouteInterface& route) const;
    static std::optional<Where> WhereOf(const RouteInterface& route);
    // The one place that opens the watch again: at once when the system has just stopped serving
    // it, else when it is closed and the backoff says so.
    void KeepWatching(Clock::time_point now);

    std::string mGroupAddress;
    std::uint32_t mGroup;
    NetworkWatch mWatch;
    bool mWatchWanted = false;
    RetryBackoff mWatchRetry;
    std::int32_t mWatchFailure = 0;  // a lasting failure not yet taken
    ChangeSettler mSettler;
    NetworkNews mNews;  // since the last Follow
    RetryBackoff mJoinRetry;
    bool mJoinRefused = false;
    std::optional<Where> mLast;
    RouteInterface mRoute;
};

// The outcome in words, for a person, as in "joined the group tintCHECK4 on eth1 (198.19.0.11)
// after a network change"; the caller adds what it did about it.
std::string DescribeNetworkChange(const NetworkFollower::Outcome& outcome, const std::string& groupName,
                                  const std::string& groupAddress);

}  // namespace tintcheck
