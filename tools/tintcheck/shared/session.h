// The client's hold on the group: its endpoint, bound to the group's port and joined, or, on a
// machine where another program (the agent) holds that port, bound to a port of the system's
// choosing with the group's traffic read from a packet capture. And its event loop, which
// sleeps until something arrives and then takes everything that waits: the client must keep up
// with a whole fleet answering at once. The loop is the library's reactor: the endpoint, the
// capture and the network's news are served as each becomes ready.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "membership/auto_discovery.h"
#include "membership/fleet_receive_buffer.h"
#include "membership/wire.h"
#include "network/following.h"
#include "os/capture.h"
#include "platform/object.h"
#include "shared/errors.h"
#include "shared/tool_endpoint.h"

namespace tintcheck::tool {

struct Common {
    std::string group{kDiscoveryGroup};
    std::int32_t port = kDiscoveryPort;
};

class Session {
public:
    using Clock = std::chrono::steady_clock;

    // The receive buffer asked for: the answers and greetings of as many members as an agent's
    // list holds, arriving at once, and forced past the system's cap where the client may.
    static constexpr std::int32_t kReceiveBuffer = 4 << 20;
    static_assert(MembersHeldBy(kReceiveBuffer) >= AutoDiscovery::kMemberListLimit);

    // To hear the group: bound to its port and joined, or in capture mode where the port is
    // held. `hearItself`: whether the group's datagrams sent by the client come back to it.
    static Session Listen(const Common& common, bool hearItself);
    // To send only, from a port of the system's choosing.
    static Session Sender(const Common& common);

    ToolEndpoint& Endpoint() { return *mEndpoint; }
    bool Capturing() const noexcept { return mCapture != nullptr; }
    // The receive buffer that the system granted, when it gave less than was asked for; else 0.
    std::int32_t CappedReceiveBuffer() const;

    // Runs the event loop until `deadline` or until `stop` is set; raises CommandFailure when
    // the socket fails.
    void RunUntil(Clock::time_point deadline, const std::atomic<bool>& stop);
    // Raises CommandFailure when the socket has failed, naming `what` was being done. A send that
    // failed for its destination alone (no route, a local firewall) leaves the socket going:
    // a request lost that way is one more lost request.
    void Check(const std::string& what) const;
    // Raises CommandFailure when any socket operation has failed, a send included.
    void CheckEveryOperation(const std::string& what) const;

    // For a client that stays on the group: from now on its membership follows the host's
    // network as the agent's does, moving with the group's route, and a line on standard error
    // says so; `announceAgain` runs, inside RunUntil, when the client should announce itself
    // again. Does nothing in capture mode, where the client joins nothing.
    void FollowNetwork(std::function<void()> announceAgain);

private:
    Session(const Common& common, Ref<ToolEndpoint> endpoint, std::unique_ptr<GroupCapture> capture);
    // One pass of following the network, its sentences written under the client's name.
    void FollowTheNetworkOnce();
    FollowingWords Words() const;
    static void Say(const std::string& sentence);
    void TakeCaptured(Clock::time_point deadline, const std::atomic<bool>& stop);

    Common mCommon;
    std::uint32_t mGroupAddress;
    Ref<ToolEndpoint> mEndpoint;
    std::unique_ptr<GroupCapture> mCapture;
    std::unique_ptr<NetworkFollower> mFollower;  // watching since before the join; none in capture mode
    bool mFollowing = false;
    std::function<void()> mAnnounceAgain;
};

}  // namespace tintcheck::tool
