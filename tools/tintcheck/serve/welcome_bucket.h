// The welcomes that `serve` sends to members it has not welcomed yet (the announcement that
// makes an agent greet): in all, the burst and the rate that the agent allows its replies to one
// address (ReplyLimiter's). A member heard once may be a forged source, and a flood of new ones
// would take every token as it comes, so that an agent starting during the flood is never
// welcomed: such a member takes only the tokens above a reserve, which is kept for members that
// spoke again (an agent answers every list request; a forged source is heard once).
#pragma once

#include "membership/reply_limiter.h"
#include "membership/token_bucket.h"

namespace tintcheck::tool {

class WelcomeBucket {
public:
    using Clock = TokenBucket::Clock;

    static constexpr double kBurst = ReplyLimiter::kBurst;
    static constexpr double kPerSecond = ReplyLimiter::kPerSecond;
    static constexpr double kReserve = kBurst / 2;  // for members that spoke again

    // Whether a welcome may go out at `now`; takes a token when it may.
    bool Take(Clock::time_point now, bool spokeAgain) { return mTokens.Take(now, spokeAgain ? 0 : kReserve); }

private:
    TokenBucket mTokens{kBurst, kPerSecond};
};

}  // namespace tintcheck::tool
