// When to try again something that failed (binding, a join, the watch of the network, an
// announcement; each owner keeps one per thing it retries): 1 s after the failure is seen, then
// after twice the previous delay, at most 30 s; back to 1 s once it holds.
#pragma once

#include <chrono>
#include <optional>

namespace tintcheck {

class RetryBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    static constexpr std::chrono::milliseconds kLongestDelay{30000};

    // Called with whether the thing holds now, when it fails and whenever the owner's turn runs;
    // true when an attempt is due now. The first call that sees the failure starts the wait.
    bool Due(bool holding, Clock::time_point now);
    // When the next attempt is due, once a failure has been seen: the owner's next deadline.
    std::optional<Clock::time_point> NextAttempt() const noexcept { return mNextAttempt; }
    // The wait before the next attempt, counted from the pass that first saw the failure.
    std::chrono::milliseconds Delay() const noexcept { return mDelay; }

private:
    std::chrono::milliseconds mDelay = kFirstDelay;
    std::optional<Clock::time_point> mNextAttempt;
};

}  // namespace tintcheck
