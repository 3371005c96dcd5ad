#include "membership/reply_limiter.h"

#include <iterator>

namespace tintcheck {

bool ReplyLimiter::Allow(const std::string& address, Clock::time_point now) {
    auto found = mBuckets.find(address);
    if (found == mBuckets.end()) {
        if (mBuckets.size() >= kAddresses) {
            mBuckets.erase(mRecency.front());
            mRecency.pop_front();
        }
        mRecency.push_back(address);
        found = mBuckets.emplace(address, Bucket{TokenBucket(kBurst, kPerSecond), std::prev(mRecency.end())}).first;
    } else {
        mRecency.splice(mRecency.end(), mRecency, found->second.recency);
    }
    return found->second.tokens.Take(now);
}

}  // namespace tintcheck
