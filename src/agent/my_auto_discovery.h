// The agent's discovery object: greets every member that announces itself, and keeps the last
// socket error, so that the agent learns whether its own announcement went out.
#pragma once

#include <cstdint>
#include <functional>

#include "membership/auto_discovery.h"

namespace tintcheck {

class MyAutoDiscovery : public AutoDiscovery {
public:
    // The socket error raised since the last call, or 0; a failed send leaves the socket bound.
    std::int32_t TakeFailure() noexcept;
    // Runs, inside the Error handler, when the socket has failed and is no longer bound.
    void WhenUnbound(std::function<void()> seen) { mUnbound = std::move(seen); }

protected:
    void Event_MemberJoined(const std::string& member) override;
    void Event_Error(std::int32_t errorCode) override;

private:
    std::int32_t mFailure = 0;
    std::function<void()> mUnbound;
};

}  // namespace tintcheck
