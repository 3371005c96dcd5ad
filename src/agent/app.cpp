#include "agent/app.h"

#include "agent/my_auto_discovery.h"
#include "agent/rejoin_backoff.h"
#include "messaging/group_address.h"
#include "platform/notices.h"

namespace tintcheck {

namespace {
constexpr std::int32_t kEventLoopSliceMilliseconds = 100;
const std::string kGroupName(kDiscoveryGroup);
}  // namespace

std::int32_t App::Event_Run(const std::vector<std::string>&) {
    tintCHECKSocket = New<MyAutoDiscovery>();
    JoinTheGroup();
    // A socket failure leaves the endpoint unbound for good: a port still held by another
    // program, a network that comes up after the agent (no multicast route yet at boot), a
    // receive the system refused. The agent says so once per failure, binds and joins again,
    // announcing itself as on start, and says when it holds again.
    RejoinBackoff rejoin;
    bool failureTold = false;
    for (;;) {
        DoEvents(kEventLoopSliceMilliseconds);
        const bool connected = tintCHECKSocket->IsConnected();
        const bool due = rejoin.Due(connected, RejoinBackoff::Clock::now());
        if (!connected && !failureTold) {
            WriteNotice(FailureNotice(Place(), mFailedStep, tintCHECKSocket->LastErrorCode(), rejoin.Delay()),
                        NoticeKind::Failure);
            failureTold = true;
        }
        if (!due) continue;
        JoinTheGroup();
        failureTold = false;
        if (tintCHECKSocket->IsConnected()) WriteNotice(RecoveryNotice(Place()), NoticeKind::Recovery);
    }
}

void App::JoinTheGroup() {
    mFailedStep = FailedStep::Bind;
    tintCHECKSocket->Bind(kDiscoveryPort);
    if (!tintCHECKSocket->IsConnected()) return;
    mFailedStep = FailedStep::Join;
    tintCHECKSocket->Register(kGroupName);
    if (!tintCHECKSocket->IsConnected()) return;
    mFailedStep = FailedStep::Socket;
}

EndpointPlace App::Place() const { return {kDiscoveryPort, kGroupName, HashGroupNameToIP(kGroupName)}; }

}  // namespace tintcheck
