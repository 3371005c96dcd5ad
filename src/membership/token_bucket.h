// A token bucket: a burst, then a steady rate. The replies to each address pass through one
// (ReplyLimiter), so that forged sources cannot turn a member into a reflector. `serve`'s
// welcomes of new members pass through a bucket of their own, with a reserve (WelcomeBucket).
#pragma once

#include <chrono>

namespace tintcheck {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double burst, double perSecond) : mBurst(burst), mPerSecond(perSecond), mTokens(burst) {}

    // Whether one more is allowed at `now`; takes a token when it is.
    bool Take(Clock::time_point now);
    // The same, allowed only while `reserve` tokens would be left after it: what is kept for
    // those that a caller ranks first, who take with no reserve.
    bool Take(Clock::time_point now, double reserve);

private:
    double mBurst;
    double mPerSecond;
    double mTokens;
    Clock::time_point mRefilled{};
};

}  // namespace tintcheck
