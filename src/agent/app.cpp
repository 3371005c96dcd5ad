#include "agent/app.h"

#include <optional>

#include "membership/fleet_receive_buffer.h"
#include "messaging/group_address.h"
#include "platform/notices.h"
#include "platform/supervisor.h"

namespace tintcheck {

namespace {
constexpr std::int32_t kEventLoopSliceMilliseconds = 100;
const std::string kGroupName(kDiscoveryGroup);
}  // namespace

std::int32_t App::Event_Run(const std::vector<std::string>&) {
    mDiscovery = New<MyAutoDiscovery>();
    tintCHECKSocket = mDiscovery;
    // A fleet that starts together sends every member all its announcements and greetings at
    // once, faster than the loop takes them: the kernel holds them meanwhile. Asked for at every
    // bind; the protocol stays as it is, with no second announcement.
    tintCHECKSocket->SetReceiveBufferSize(kFleetReceiveBuffer);
    // The host's network changes under a long-lived agent: it follows the group's route, so
    // that a changed interface, address or route never leaves it deaf. Watched before the
    // first join, so that no change in between goes unseen.
    mFollower = std::make_unique<NetworkFollower>(HashGroupNameToIP(kGroupName));
    mFollower->Watch();
    if (const std::int32_t error = mFollower->TakeWatchFailure(); error != 0) {
        Tell(WatchFailureSentence(error, Words()), NoticeKind::Failure);
    }
    // A socket that fails while it receives is looked at by the next turn, outside its handler.
    mDiscovery->WhenUnbound([this] { mTurn.Soon(); });
    Hold(*mFollower, false);
    Turn();
    for (;;) DoEvents(kEventLoopSliceMilliseconds);
}

// A socket failure leaves the endpoint unbound for good: a port still held by another program, a
// network that comes up after the agent (no multicast route yet at boot), a receive the system
// refused. The agent says so once per failure, binds and joins again, announcing itself as on
// start, and says when it holds again; news of the network is a reason to try at once. An
// announcement that did not go out is sent again so.
void App::Turn() {
    NetworkFollower& follower = *mFollower;
    const auto now = RetryBackoff::Clock::now();
    // Only the agent's own loop runs this turn: a loop that no longer turns is restarted.
    Supervisor::Alive(now);
    const bool networkChanged = FollowTheNetwork(follower, now);
    const bool connected = tintCHECKSocket->IsConnected();
    if (!connected) TellTheFailure();
    if (mRebind.Due(connected, now) || (networkChanged && !connected)) {
        Hold(follower, true);
    } else if (const bool waiting = connected && !mAnnounced; mAnnounceRetry.Due(!waiting, now) ||
                                                                (networkChanged && waiting)) {
        const std::int32_t announcement = SendAnnouncement();
        if (announcement == 0) Tell(AnnouncedNotice(Place()), NoticeKind::Recovery);
        Announced(follower, announcement);
    }
    ScheduleTheNextTurn(now);
}

void App::ScheduleTheNextTurn(RetryBackoff::Clock::time_point now) {
    std::optional<RetryBackoff::Clock::time_point> next = mFollower->NextDeadline(now);
    const auto consider = [&next](std::optional<RetryBackoff::Clock::time_point> at) {
        if (at && (!next || *at < *next)) next = at;
    };
    consider(Supervisor::NextAlive());
    // A failure whose wait has not started yet is looked at now, which starts it.
    const bool connected = tintCHECKSocket->IsConnected();
    if (!connected) consider(mRebind.NextAttempt().value_or(now));
    if (connected && !mAnnounced) consider(mAnnounceRetry.NextAttempt().value_or(now));
    mTurn.WaitFor(mFollower->WaitHandle(), next);
}

void App::Hold(NetworkFollower& follower, bool again) {
    mFailureTold = false;
    const std::int32_t announcement = JoinTheGroup(follower);
    if (!tintCHECKSocket->IsConnected()) {
        TellTheFailure();
        return;
    }
    TellASmallReceiveBuffer();
    if (again) Tell(RecoveryNotice(Place()), NoticeKind::Recovery);
    Announced(follower, announcement);
}

std::int32_t App::JoinTheGroup(NetworkFollower& follower) {
    mFailedStep = FailedStep::Bind;
    tintCHECKSocket->Bind(kDiscoveryPort);
    if (!tintCHECKSocket->IsConnected()) return 0;
    mFailedStep = FailedStep::Join;
    static_cast<void>(mDiscovery->TakeFailure());
    tintCHECKSocket->Register(kGroupName);
    follower.Remember(*tintCHECKSocket);
    if (!tintCHECKSocket->IsConnected()) return 0;
    mFailedStep = FailedStep::Socket;
    // Joined: an error raised meanwhile, the socket still bound, was the announcement's send.
    return mDiscovery->TakeFailure();
}

std::int32_t App::SendAnnouncement() {
    static_cast<void>(mDiscovery->TakeFailure());
    tintCHECKSocket->SendMessageToGroup(kMemberJoin, {});
    return mDiscovery->TakeFailure();
}

void App::Announced(const NetworkFollower& follower, std::int32_t errorCode) {
    // A socket that failed binds again, and announces then.
    if (!tintCHECKSocket->IsConnected()) return;
    mAnnounced = errorCode == 0;
    if (mAnnounced) {
        Report(MemberStatus(Place(), follower.Route()));
        return;
    }
    // Counted from now: the backoff schedules it at its next pass.
    const std::string failure = FailureNotice(Place(), FailedStep::Announce, errorCode, mAnnounceRetry.Delay());
    Tell(failure, NoticeKind::Failure);
    Report(failure);
}

bool App::FollowTheNetwork(NetworkFollower& follower, RetryBackoff::Clock::time_point now) {
    std::optional<std::int32_t> announcement;  // the send's error code, once the change called for one
    const FollowingPass pass = tintcheck::FollowTheNetwork(follower, *tintCHECKSocket, Words(), [&] {
        announcement = SendAnnouncement();
        return *announcement == 0 && tintCHECKSocket->IsConnected();
    }, now);
    if (pass.watch) Tell(pass.watch->sentence, NoticeKind::Failure);
    if (pass.change) {
        Tell(pass.change->sentence, pass.change->failure ? NoticeKind::Failure : NoticeKind::Recovery);
        // The agent stands as the announcement left it, or where the change left it.
        if (announcement) {
            Announced(follower, *announcement);
        } else {
            Report(pass.change->sentence);
        }
    }
    return pass.changed;
}

void App::TellTheFailure() {
    if (mFailureTold) return;
    mFailureTold = true;
    const std::string failure =
        FailureNotice(Place(), mFailedStep, tintCHECKSocket->LastErrorCode(), mRebind.Delay());
    Tell(failure, NoticeKind::Failure);
    // Bound once, it runs: ready, and its status says what it waits for.
    if (mReady || mFailedStep != FailedStep::Bind) {
        Report(failure);
    } else {
        Supervisor::Status(failure);
    }
}

void App::TellASmallReceiveBuffer() {
    if (mReceiveBufferTold) return;
    mReceiveBufferTold = true;
    const std::int32_t granted = tintCHECKSocket->ReceiveBufferSize();
    if (granted >= kFleetReceiveBuffer) return;
    Tell(ReceiveBufferNotice(granted, kFleetReceiveBuffer, UDPSocket::ReceiveBufferCap()), NoticeKind::Failure);
}

void App::Report(const std::string& status) {
    if (mReady) {
        Supervisor::Status(status);
        return;
    }
    mReady = true;
    if (const std::int32_t error = Supervisor::Ready(status); error != 0) {
        Tell(ReadinessNotice(error), NoticeKind::Failure);
    }
}

EndpointPlace App::Place() const { return {kDiscoveryPort, kGroupName, HashGroupNameToIP(kGroupName)}; }

FollowingWords App::Words() const {
    return {kGroupName, HashGroupNameToIP(kGroupName),
            "a change of interface, address or route may leave the agent deaf"};
}

}  // namespace tintcheck
