// One pass of following the network, as the agent and the client both run it on every turn of
// their loops: the system's news taken; a settled change followed with the endpoint's
// membership; the member announced again where the change calls for it; and what to tell about
// it, in the one set of sentences that both write, each under its own name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "network/network_follower.h"
#include "platform/udp_socket.h"

namespace tintcheck {

// A sentence for a person, and whether it tells of a failure.
struct FollowingTold {
    std::string sentence;
    bool failure = false;
};

// Whom the sentences speak of.
struct FollowingWords {
    std::string groupName;
    std::string groupAddress;
    // What a failed watch leaves meanwhile, after "until then": "the client stays where it joined".
    std::string whileBlind;
};

struct FollowingPass {
    bool changed = false;                 // NetworkChanged's answer: news settled, or a retry is due
    std::optional<FollowingTold> watch;   // the watch's lasting failure, once
    std::optional<FollowingTold> change;  // what a change meant for the group
    bool announced = false;               // the change called for an announcement, and it went out
};

// Announces the member again: true when the announcement went out.
using AnnounceAgain = std::function<bool()>;

// Runs one pass at `now`; follows a change only while `endpoint` is bound.
FollowingPass FollowTheNetwork(NetworkFollower& follower, UDPSocket& endpoint, const FollowingWords& words,
                               const AnnounceAgain& announce, NetworkFollower::Clock::time_point now);

// The watch could not be opened: changes go unseen until it opens again.
std::string WatchFailureSentence(std::int32_t errorCode, const FollowingWords& words);

}  // namespace tintcheck
