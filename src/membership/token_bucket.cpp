#include "membership/token_bucket.h"

#include <algorithm>

namespace tintcheck {

bool TokenBucket::Take(Clock::time_point now) {
    if (now > mRefilled) {
        mTokens = std::min(mBurst, mTokens + std::chrono::duration<double>(now - mRefilled).count() * mPerSecond);
        mRefilled = now;
    }
    if (mTokens < 1) return false;
    mTokens -= 1;
    return true;
}

}  // namespace tintcheck
