/*
 * Doubles the wait between attempts up to kLongestDelay, and resets to kFirstDelay once the thing
 * holds.
 */
#include "network/retry_backoff.h"

#include <algorithm>

namespace tintcheck {

bool RetryBackoff::Due(bool holding, Clock::time_point now) {
    if (holding) {
        mDelay = kFirstDelay;
        mNextAttempt.reset();
        return false;
    }
    if (!mNextAttempt) {
        mNextAttempt = now + mDelay;
        return false;
    }
    if (now < *mNextAttempt) return false;
    // Successive waits run 1, 2, 4, 8 and 16 s, then stay at 30 s.
    mDelay = std::min(mDelay * 2, kLongestDelay);
    mNextAttempt.reset();
    return true;
}

}  // namespace tintcheck
