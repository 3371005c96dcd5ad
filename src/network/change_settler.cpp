#include "network/change_settler.h"

namespace tintcheck {

void ChangeSettler::Noted(Clock::time_point now) {
    if (!mFirstNews) mFirstNews = now;
    mLastNews = now;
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
