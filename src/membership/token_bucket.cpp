/*
 * Refills lazily on each Take from the elapsed time, capped at the burst. A reserve of r needs r +
 * 1 tokens, so reserve 4 with 4.5 tokens refuses.
 */
#include "membership/token_bucket.h"

#include <algorithm>

namespace tintcheck {

bool TokenBucket::Take(Clock::time_point now) { return Take(now, 0); }

bool TokenBucket::Take(Clock::time_point now, double reserve) {
    if (now > mRefilled) {
        mTokens = std::min(mBurst, mTokens + std::chrono::duration<double>(now - mRefilled).count() * mPerSecond);
        mRefilled = now;
    }
    if (mTokens < reserve + 1) return false;
    mTokens -= 1;
    return true;
}

}  // namespace tintcheck
