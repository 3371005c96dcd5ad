/*
 * Keeps one token bucket per destination, with a list that orders destinations by their last
 * reply; a new destination evicts the oldest once 1024 are held.
 */
#include "membership/reply_limiter.h"

#include <iterator>

namespace tintcheck {

bool ReplyLimiter::Allow(Ipv4Endpoint to, Clock::time_point now) {
    auto found = mBuckets.find(to);
    if (found == mBuckets.end()) {
        if (mBuckets.size() >= kAddresses) {
            mBuckets.erase(mRecency.front());
            mRecency.pop_front();
        }
        mRecency.push_back(to);
        found = mBuckets.emplace(to, Bucket{TokenBucket(kBurst, kPerSecond), std::prev(mRecency.end())}).first;
    } else {
        // The splice moves the node to the back without invalidating the iterator stored in the
        // bucket.
        mRecency.splice(mRecency.end(), mRecency, found->second.recency);
    }
    return found->second.tokens.Take(now);
}

}  // namespace tintcheck
