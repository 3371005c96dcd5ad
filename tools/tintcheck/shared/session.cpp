#include "shared/session.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "messaging/group_address.h"
#include "os/port_holder.h"
#include "platform/bsd_errors.h"
#include "platform/ipv4_text.h"
#include "platform/reactor.h"
#include "platform/scheduled_turn.h"

namespace tintcheck::tool {

namespace {

// Captured datagrams are parsed a batch at a time, well below the senders that the endpoint
// keeps buffers for, and a pass takes a bounded number of them: a flood cannot hold the loop.
constexpr std::size_t kCapturedBatch = 256;
constexpr std::size_t kCapturedPerPass = 4096;

std::string HeldPortReason(const Common& common, const std::string& captureError, bool notPermitted) {
    const auto port = static_cast<std::uint16_t>(common.port);
    const std::string holder = ProgramHoldingUdpPort(port);
    std::string reason = "UDP port " + std::to_string(common.port) + " is held by " +
                         (holder.empty() ? "another program (the agent?)" : holder);
    if (notPermitted) {
        return reason +
               "; to read the group's traffic here, run tintcheck with CAP_NET_RAW (as root, or "
               "setcap cap_net_raw+ep on it), or run it on a machine without the agent";
    }
    return reason + ", and the group's traffic cannot be captured here (" + captureError +
           "): run tintcheck on a machine without the agent";
}

}  // namespace

Session::Session(const Common& common, Ref<ToolEndpoint> endpoint, std::unique_ptr<GroupCapture> capture)
    : mCommon(common),
      mGroupAddress(ParseDottedDecimal(HashGroupNameToIP(common.group)).value_or(0)),
      mEndpoint(std::move(endpoint)),
      mCapture(std::move(capture)) {
    mEndpoint->Aim(common.group, common.port);
}

Session Session::Listen(const Common& common, bool hearItself) {
    // The network is watched before the join, so that a change in between is seen by a client
    // that follows it (FollowNetwork).
    auto follower = std::make_unique<NetworkFollower>(HashGroupNameToIP(common.group));
    follower->Watch();
    Ref<ToolEndpoint> endpoint = New<ToolEndpoint>();
    endpoint->SetReceiveBufferSize(kReceiveBuffer);
    endpoint->Bind(common.port);
    if (endpoint->IsConnected()) {
        endpoint->SetSendToSelf(hearItself);
        endpoint->Register(common.group);
        follower->Remember(*endpoint);
        Session session(common, endpoint, nullptr);
        session.mFollower = std::move(follower);
        session.CheckEveryOperation("join the group " + common.group + " at " + HashGroupNameToIP(common.group));
        return session;
    }
    if (endpoint->LastErrorCode() != kAddressInUse) {
        throw CommandFailure{"cannot bind UDP port " + std::to_string(common.port) + ": " +
                      DescribeSocketError(endpoint->LastErrorCode())};
    }
    std::string captureError;
    bool notPermitted = false;
    auto capture =
        OpenGroupCapture(static_cast<std::uint16_t>(common.port), kReceiveBuffer, captureError, notPermitted);
    if (!capture) throw CommandFailure{HeldPortReason(common, captureError, notPermitted)};
    // Agents answer to the group's port of the asking address, whatever port asked: the capture
    // sees those answers, and the client asks from a port of the system's choosing. Its own
    // requests must reach the agent on this machine too, so the multicast loopback stays on.
    endpoint = New<ToolEndpoint>();
    endpoint->Bind(0);
    Session session(common, endpoint, std::move(capture));
    session.Check("open a socket");
    return session;
}

Session Session::Sender(const Common& common) {
    Ref<ToolEndpoint> endpoint = New<ToolEndpoint>();
    endpoint->Bind(0);
    Session session(common, endpoint, nullptr);
    session.Check("open a socket");
    return session;
}

std::int32_t Session::CappedReceiveBuffer() const {
    const std::int32_t granted = mEndpoint->ReceiveBufferSize();
    return granted > 0 && granted < kReceiveBuffer ? granted : 0;
}

void Session::Check(const std::string& what) const {
    if (mEndpoint->IsConnected()) return;
    throw CommandFailure{"cannot " + what + ": " + DescribeSocketError(mEndpoint->LastErrorCode())};
}

void Session::CheckEveryOperation(const std::string& what) const {
    Check(what);
    if (mEndpoint->firstError == 0) return;
    throw CommandFailure{"cannot " + what + ": " + DescribeSocketError(mEndpoint->firstError)};
}

void Session::FollowNetwork(std::function<void()> announceAgain) {
    if (!mFollower) return;  // in capture mode the client joins nothing
    mAnnounceAgain = std::move(announceAgain);
    mFollowing = true;
    // Said now, when it matters: a client that does not follow the network never needed the watch.
    if (const std::int32_t error = mFollower->TakeWatchFailure(); error != 0) {
        Say(WatchFailureSentence(error, Words()));
    }
}

FollowingWords Session::Words() const {
    return {mCommon.group, HashGroupNameToIP(mCommon.group), "the client stays where it joined"};
}

void Session::Say(const std::string& sentence) { std::fprintf(stderr, "tintcheck: %s\n", sentence.c_str()); }

void Session::FollowTheNetworkOnce() {
    if (!mFollowing) return;
    // The client's announcement is a send like any other: a failure of it is seen by Check.
    const FollowingPass pass = FollowTheNetwork(*mFollower, *mEndpoint, Words(), [this] {
        mAnnounceAgain();
        return true;
    }, Clock::now());
    if (pass.watch) Say(pass.watch->sentence);
    if (pass.change) Say(pass.change->sentence);
}

void Session::RunUntil(Clock::time_point deadline, const std::atomic<bool>& stop) {
    Reactor& reactor = Reactor::Current();
    // Registered for this run alone: the session may move between runs.
    Reactor::Registration capture;
    if (mCapture) capture = reactor.Watch(mCapture->Handle(), [&] { TakeCaptured(deadline, stop); });
    std::optional<ScheduledTurn> following;
    if (mFollowing) {
        following.emplace([&] {
            FollowTheNetworkOnce();
            following->WaitFor(mFollower->WaitHandle(), mFollower->NextDeadline(Clock::now()));
        });
        following->WaitFor(mFollower->WaitHandle(), mFollower->NextDeadline(Clock::now()));
    }
    // The run ends early when a socket stops being connected: the endpoint's failure is raised
    // at once.
    while (!stop && Clock::now() < deadline) {
        reactor.Run(deadline, stop);
        Check("receive");
    }
}

void Session::TakeCaptured(Clock::time_point deadline, const std::atomic<bool>& stop) {
    for (std::size_t taken = 0; taken < kCapturedPerPass && !stop && Clock::now() < deadline;) {
        std::vector<CapturedDatagram> batch = mCapture->TakeWaiting(kCapturedBatch);
        for (CapturedDatagram& datagram : batch) {
            // Only the group's own multicast, and what is sent to this machine alone.
            const bool toGroup = datagram.destination == mGroupAddress;
            const bool multicast = (datagram.destination >> 28) == 0xE;
            if (toGroup || !multicast) mEndpoint->Arrive(std::move(datagram));
        }
        mEndpoint->Poll();
        if (batch.size() < kCapturedBatch) return;
        taken += batch.size();
    }
}

}  // namespace tintcheck::tool
