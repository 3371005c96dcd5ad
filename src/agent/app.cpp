#include "agent/app.h"

#include "agent/my_auto_discovery.h"
#include "agent/rejoin_backoff.h"
#include "membership/fleet_receive_buffer.h"
#include "messaging/group_address.h"
#include "platform/notices.h"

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
    if (const std::int32_t error = follower.Watch(); error != 0) {
        WriteNotice(NetworkWatchNotice(error), NoticeKind::Failure);
    }
    JoinTheGroup(follower);
    TellASmallReceiveBuffer();
    // A socket failure leaves the endpoint unbound for good: a port still held by another
    // program, a network that comes up after the agent (no multicast route yet at boot), a
    // receive the system refused. The agent says so once per failure, binds and joins again,
    // announcing itself as on start, and says when it holds again; news of the network is a
    // reason to try at once.
    RejoinBackoff rejoin;
    bool failureTold = false;
    for (;;) {
        DoEvents(kEventLoopSliceMilliseconds);
        const auto now = RejoinBackoff::Clock::now();
        const bool networkChanged = follower.NetworkChanged(now);
        if (networkChanged && tintCHECKSocket->IsConnected()) FollowTheNetwork(follower);
        const bool connected = tintCHECKSocket->IsConnected();
        const bool due = rejoin.Due(connected, now) || (networkChanged && !connected);
        if (!connected && !failureTold) {
            WriteNotice(FailureNotice(Place(), mFailedStep, tintCHECKSocket->LastErrorCode(), rejoin.Delay()),
                        NoticeKind::Failure);
            failureTold = true;
        }
        if (!due) continue;
        JoinTheGroup(follower);
        TellASmallReceiveBuffer();
        failureTold = false;
        if (tintCHECKSocket->IsConnected()) WriteNotice(RecoveryNotice(Place()), NoticeKind::Recovery);
    }
}

void App::JoinTheGroup(NetworkFollower& follower) {
    mFailedStep = FailedStep::Bind;
    tintCHECKSocket->Bind(kDiscoveryPort);
    if (!tintCHECKSocket->IsConnected()) return;
    mFailedStep = FailedStep::Join;
    tintCHECKSocket->Register(kGroupName);
    follower.Remember();
    if (!tintCHECKSocket->IsConnected()) return;
    mFailedStep = FailedStep::Socket;
}

void App::FollowTheNetwork(NetworkFollower& follower) {
    const auto outcome = follower.Follow(*tintCHECKSocket);
    if (!outcome) return;
    // Members that started meanwhile, or knew the old address, learn of it without asking.
    if (outcome->Announce()) tintCHECKSocket->SendMessageToGroup(kMemberJoin, {});
    WriteNotice(NetworkChangeNotice(Place(), *outcome), outcome->Announce() ? NoticeKind::Recovery : NoticeKind::Failure);
}

void App::TellASmallReceiveBuffer() {
    if (mReceiveBufferTold || !tintCHECKSocket->IsConnected()) return;
    mReceiveBufferTold = true;
    const std::int32_t granted = tintCHECKSocket->ReceiveBufferSize();
    if (granted >= kFleetReceiveBuffer) return;
    WriteNotice(ReceiveBufferNotice(granted, kFleetReceiveBuffer, UDPSocket::ReceiveBufferCap()), NoticeKind::Failure);
}

EndpointPlace App::Place() const { return {kDiscoveryPort, kGroupName, HashGroupNameToIP(kGroupName)}; }

}  // namespace tintcheck
