// A token bucket: a burst, then a steady rate. `serve` welcomes new members through one, so
// that forged sources cannot turn it into a reflector.
#pragma once

#include <chrono>

namespace tintcheck::tool {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double burst, double perSecond) : mBurst(burst), mPerSecond(perSecond), mTokens(burst) {}

    // Whether one more is allowed at `now`; takes a token when it is.
    bool Take(Clock::time_point now);

private:
    double mBurst;
    double mPerSecond;
    double mTokens;
    Clock::time_point mRefilled{};
};

}  // namespace tintcheck::tool
