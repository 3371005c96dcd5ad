// The agent: joins the discovery group on start and then runs the event loop for ever.
#pragma once

#include "agent/endpoint_notices.h"
#include "membership/auto_discovery.h"
#include "network/following.h"
#include "platform/service_application.h"

namespace tintcheck {

class App : public ServiceApplication {
public:
    // Install the agent under this name as a Windows service.
    std::string ServiceName() const override { return "tintCHECK_AutoDiscover"; }

    // The one discovery object, kept for the life of the process.
    Ref<AutoDiscovery> tintCHECKSocket;

protected:
    std::int32_t Event_Run(const std::vector<std::string>& args) override;

private:
    // Binds and joins; once it holds, says what the operator should know of it and tells the
    // service manager.
    void Hold(NetworkFollower& follower);
    // Binds and registers; remembers which step failed, if one did, and the group's route.
    void JoinTheGroup(NetworkFollower& follower);
    // Holds the membership where the group routes now; announces and says so when it changed.
    void FollowTheNetwork(NetworkFollower& follower);
    // Says once per failure what failed and when the agent binds again.
    void TellTheFailure(std::chrono::milliseconds retryIn);
    // Says once, the first time the socket is bound, when the system gave it less receive buffer
    // than a fleet starting together needs.
    void TellASmallReceiveBuffer();
    // Tells the service manager that the agent is a member, and where: ready, the first time.
    void ReportMembership(const NetworkFollower& follower);
    EndpointPlace Place() const;

    FailedStep mFailedStep = FailedStep::Socket;
    bool mFailureTold = false;
    bool mReceiveBufferTold = false;
    bool mReady = false;
};

}  // namespace tintcheck
