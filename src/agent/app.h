// The agent: joins the discovery group on start and then runs the event loop for ever. Its own
// work besides greeting (following the network, binding and announcing again after a failure,
// telling the watchdog that it turns) is one turn, which the reactor runs when the network's
// news arrives or the turn's next deadline comes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "agent/endpoint_notices.h"
#include "agent/my_auto_discovery.h"
#include "membership/auto_discovery.h"
#include "network/following.h"
#include "platform/scheduled_turn.h"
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
    // The agent's turn: follows the network; binds, joins and announces again where a failure
    // or a change calls for it; tells the watchdog; then says when the next turn is due.
    void Turn();
    void ScheduleTheNextTurn(RetryBackoff::Clock::time_point now);
    // Binds, joins and announces; says what failed, or once it holds again (`again`), and tells
    // the service manager how the agent stands.
    void Hold(NetworkFollower& follower, bool again);
    // Binds and registers, which announces; remembers which step failed, if one did, and the
    // group's route. Once joined, the socket error code of the announcement's send, or 0.
    std::int32_t JoinTheGroup(NetworkFollower& follower);
    // Announces the agent to the group: 0 when the announcement went out, or the socket error
    // code of its send.
    std::int32_t SendAnnouncement();
    // After an announcement: a member from now on, or the failure said and the announcement sent
    // again with the backoff.
    void Announced(const NetworkFollower& follower, std::int32_t errorCode);
    // Takes the network's news; holds the membership where the group routes now, announces and
    // says so when it changed. True when news settled or a retry is due: a reason to bind or
    // announce again at once.
    bool FollowTheNetwork(NetworkFollower& follower, RetryBackoff::Clock::time_point now);
    // Says once per failure what failed and when the agent binds again.
    void TellTheFailure();
    // Says once, the first time the socket is bound, when the system gave it less receive buffer
    // than a fleet starting together needs.
    void TellASmallReceiveBuffer();
    // Tells the service manager what the agent does: ready, the first time, once it is bound and
    // watching the network, whether or not a route to the group exists yet.
    void Report(const std::string& status);
    EndpointPlace Place() const;
    FollowingWords Words() const;

    Ref<MyAutoDiscovery> mDiscovery;  // tintCHECKSocket, with the agent's own events
    std::unique_ptr<NetworkFollower> mFollower;
    ScheduledTurn mTurn{[this] { Turn(); }};
    RetryBackoff mRebind;         // binding and joining again after the socket failed
    RetryBackoff mAnnounceRetry;  // announcing again after the announcement's send failed
    FailedStep mFailedStep = FailedStep::Socket;
    bool mFailureTold = false;
    bool mAnnounced = false;
    bool mReceiveBufferTold = false;
    bool mReady = false;
};

}  // namespace tintcheck
