// When to act on news of the network: once a burst of changes has settled, and never more than
// once a second however fast a link flaps. A network daemon that re-creates a bridge reports a
// dozen changes within milliseconds; acting on the first would see the network half made.
#pragma once

#include <chrono>
#include <optional>

namespace tintcheck {

class ChangeSettler {
public:
    using Clock = std::chrono::steady_clock;

    // A burst has settled when no news came for this long...
    static constexpr std::chrono::milliseconds kQuiet{200};
    // ...or when its first news is this old, so that a change never waits longer.
    static constexpr std::chrono::milliseconds kLongestWait{1000};
    // The least time between two actions.
    static constexpr std::chrono::milliseconds kLeastInterval{1000};

    // News arrived at `now`.
    void Noted(Clock::time_point now);
    // True, once per settled burst, when the caller should act now.
    bool Due(Clock::time_point now);
    // News waits to be acted on.
    bool Pending() const noexcept { return mFirstNews.has_value(); }
    // When Due answers true at the earliest, while news waits.
    std::optional<Clock::time_point> NextDue() const noexcept;

private:
    std::optional<Clock::time_point> mFirstNews;
    Clock::time_point mLastNews;
    std::optional<Clock::time_point> mLastAction;
};

}  // namespace tintcheck
