#include "agent/app.h"

#include "agent/my_auto_discovery.h"
#include "membership/fleet_receive_buffer.h"
#include "messaging/group_address.h"
#include "network/following.h"
#include "platform/notices.h"
#include "platform/supervisor.h"

namespace tintcheck {

namespace {
constexpr std::int32_t kEventLoopSliceMilliseconds = 100;
const std::string kGroupName(kDiscoveryGroup);
}  // namespace

std::int32_t App::Event_Run(const std::vector<std::string>&) {
    tintCHECKSocket = New<MyAutoDiscovery>();
    // A fleet that starts together sends every member all its announcements and greetings at
    // once, faster than the loop takes them: the kernel holds them meanwhile. Asked for at every
    // bind; the protocol stays as it is, with no second announcement.
    tintCHECKSocket->SetReceiveBufferSize(kFleetReceiveBuffer);
    // The host's network changes under a long-lived agent: it follows the group's route, so
    // that a changed interface, address or route never leaves it deaf. Watched before the
    // first join, so that no change in between goes unseen.
    NetworkFollower follower(HashGroupNameToIP(kGroupName));
    if (const std::int32_t error = follower.Watch(); error != 0) Tell(NetworkWatchNotice(error), NoticeKind::Failure);
    Hold(follower);
    // A socket failure leaves the endpoint unbound for good: a port still held by another
    // program, a network that comes up after the agent (no multicast route yet at boot), a
    // receive the system refused. The agent says so once per failure, binds and joins again,
    // announcing itself as on start, and says when it holds again; news of the network is a
    // reason to try at once.
    RejoinBackoff rejoin;
    for (;;) {
        DoEvents(kEventLoopSliceMilliseconds);
        const auto now = RejoinBackoff::Clock::now();
        // This loop alone vouches for the agent to a watchdog: one that no longer turns is restarted.
        Supervisor::Alive(now);
        const bool networkChanged = follower.NetworkChanged(now);
        if (const std::int32_t failure = follower.TakeWatchFailure(); failure != 0) {
            Tell(NetworkWatchNotice(failure), NoticeKind::Failure);
        }
        if (networkChanged && tintCHECKSocket->IsConnected()) FollowTheNetwork(follower);
        const bool connected = tintCHECKSocket->IsConnected();
        const bool due = rejoin.Due(connected, now) || (networkChanged && !connected);
        if (!connected) TellTheFailure(rejoin.Delay());
        if (!due) continue;
        Hold(follower);
        mFailureTold = false;
        if (tintCHECKSocket->IsConnected()) Tell(RecoveryNotice(Place()), NoticeKind::Recovery);
    }
}

void App::Hold(NetworkFollower& follower) {
    JoinTheGroup(follower);
    if (!tintCHECKSocket->IsConnected()) return;
    TellASmallReceiveBuffer();
    ReportMembership(follower);
}

void App::JoinTheGroup(NetworkFollower& follower) {
    mFailedStep = FailedStep::Bind;
    tintCHECKSocket->Bind(kDiscoveryPort);
    if (!tintCHECKSocket->IsConnected()) return;
    mFailedStep = FailedStep::Join;
    tintCHECKSocket->Register(kGroupName);
    follower.Remember(*tintCHECKSocket);
    if (!tintCHECKSocket->IsConnected()) return;
    mFailedStep = FailedStep::Socket;
}

void App::FollowTheNetwork(NetworkFollower& follower) {
    const auto outcome = follower.Follow(*tintCHECKSocket);
    if (!outcome) return;
    // Members that started meanwhile, or knew the old address, learn of it without asking.
    if (outcome->Announce()) tintCHECKSocket->SendMessageToGroup(kMemberJoin, {});
    const std::string change = NetworkChangeNotice(Place(), *outcome);
    Tell(change, outcome->Announce() ? NoticeKind::Recovery : NoticeKind::Failure);
    Supervisor::Status(outcome->Announce() ? MemberStatus(Place(), follower.Route()) : change);
}

void App::TellTheFailure(std::chrono::milliseconds retryIn) {
    if (mFailureTold) return;
    mFailureTold = true;
    const std::string failure = FailureNotice(Place(), mFailedStep, tintCHECKSocket->LastErrorCode(), retryIn);
    Tell(failure, NoticeKind::Failure);
    Supervisor::Status(failure);
}

void App::TellASmallReceiveBuffer() {
    if (mReceiveBufferTold) return;
    mReceiveBufferTold = true;
    const std::int32_t granted = tintCHECKSocket->ReceiveBufferSize();
    if (granted >= kFleetReceiveBuffer) return;
    Tell(ReceiveBufferNotice(granted, kFleetReceiveBuffer, UDPSocket::ReceiveBufferCap()), NoticeKind::Failure);
}

void App::ReportMembership(const NetworkFollower& follower) {
    const std::string status = MemberStatus(Place(), follower.Route());
    if (mReady) {
        Supervisor::Status(status);
        return;
    }
    // Bound, joined and announced: the agent does its job from now on.
    mReady = true;
    if (const std::int32_t error = Supervisor::Ready(status); error != 0) {
        Tell(ReadinessNotice(error), NoticeKind::Failure);
    }
}

EndpointPlace App::Place() const { return {kDiscoveryPort, kGroupName, HashGroupNameToIP(kGroupName)}; }

}  // namespace tintcheck
