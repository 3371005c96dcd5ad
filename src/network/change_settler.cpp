/*
 * Marks the first and last news of a burst, and fires once per settled burst while keeping actions
 * kLeastInterval apart. Due ends the burst, so later news starts a new one.
 */
#include "network/change_settler.h"

#include <algorithm>

namespace tintcheck {

void ChangeSettler::Noted(Clock::time_point now) {
    if (!mFirstNews) mFirstNews = now;
    mLastNews = now;
}

std::optional<ChangeSettler::Clock::time_point> ChangeSettler::NextDue() const noexcept {
    if (!mFirstNews) return std::nullopt;
    // Example: news at 0 and 150 ms settles at min(350, 1000) = 350 ms.
    const Clock::time_point settled = std::min(mLastNews + kQuiet, *mFirstNews + kLongestWait);
    return mLastAction ? std::max(settled, *mLastAction + kLeastInterval) : settled;
}

bool ChangeSettler::Due(Clock::time_point now) {
    if (!mFirstNews) return false;
    const bool settled = now - mLastNews >= kQuiet || now - *mFirstNews >= kLongestWait;
    const bool rested = !mLastAction || now - *mLastAction >= kLeastInterval;
    if (!settled || !rested) return false;
    mFirstNews.reset();
    mLastAction = now;
    return true;
}

}  // namespace tintcheck
