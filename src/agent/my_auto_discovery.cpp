/*
 * Greets each announced member through the rate-limited ReplyToSender and keeps each socket error
 * for TakeFailure, calling the unbound callback only after a disconnect.
 */
#include "agent/my_auto_discovery.h"

#include <utility>

namespace tintcheck {

std::int32_t MyAutoDiscovery::TakeFailure() noexcept { return std::exchange(mFailure, 0); }

void MyAutoDiscovery::Event_MemberJoined(const std::string&) { ReplyToSender(kGreetingCommand, kGreetingData); }

void MyAutoDiscovery::Event_Error(std::int32_t errorCode) {
    mFailure = errorCode;
    if (!IsConnected() && mUnbound) mUnbound();
}

}  // namespace tintcheck
