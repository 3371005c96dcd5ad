#include "network/following_pass.h"

#include "platform/bsd_errors.h"

namespace tintcheck {

FollowingPass FollowTheNetwork(NetworkFollower& follower, UDPSocket& endpoint, const FollowingWords& words,
                               const AnnounceAgain& announce, NetworkFollower::Clock::time_point now) {
    FollowingPass pass;
    pass.changed = follower.NetworkChanged(now);
    // A watch that failed for good brings no news: its failure is said whether anything changed.
    if (const std::int32_t failure = follower.TakeWatchFailure(); failure != 0) {
        pass.watch = FollowingTold{WatchFailureSentence(failure, words), true};
    }
    if (!pass.changed || !endpoint.IsConnected()) return pass;
    const auto outcome = follower.Follow(endpoint);
    if (!outcome) return pass;
    std::string sentence = DescribeNetworkChange(*outcome, words.groupName, words.groupAddress);
    // Members that started meanwhile, or knew the old address, learn of it without asking.
    pass.announced = outcome->Announce() && announce();
    if (pass.announced) sentence += "; announced";
    pass.change = FollowingTold{std::move(sentence), !pass.announced};
    return pass;
}

std::string WatchFailureSentence(std::int32_t errorCode, const FollowingWords& words) {
    return "cannot watch the network for changes: " + DescribeSocketError(errorCode) +
           "; trying again, and until then " + words.whileBlind;
}

}  // namespace tintcheck
