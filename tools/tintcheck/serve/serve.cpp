// `tintcheck serve`: stays on the group like `watch`, asks for the member list every few
// seconds, and serves what it knows over HTTP: the page, JSON, Prometheus metrics.
#include "serve/serve.h"

#include <cstdio>

#include "membership/wire.h"
#include "messaging/group_address.h"
#include "platform/bsd_errors.h"
#include "platform/supervisor.h"
#include "serve/group_view.h"
#include "serve/http_server.h"
#include "serve/publication.h"
#include "serve/request_schedule.h"
#include "serve/welcome_bucket.h"

namespace tintcheck::tool {

namespace {

using Clock = Session::Clock;

// What serve does, for the service manager's status.
std::string ServeStatus(const Common& common, const std::string& address, std::uint16_t port, bool capturing) {
    return std::string(capturing ? "reading the traffic of" : "on") + " the group " + common.group + " at " +
           HashGroupNameToIP(common.group) + "; serving HTTP on " + address + ":" + std::to_string(port);
}

constexpr auto kPublishEvery = std::chrono::milliseconds(200);

}  // namespace

int Serve(const Common& common, const ServeOptions& options, const std::atomic<bool>& stop) {
    Session session = Session::Listen(common, false);
    ToolEndpoint& endpoint = session.Endpoint();
    GroupView view(common.group, HashGroupNameToIP(common.group), session.Capturing());
    view.SetBound(true);
    // A member not welcomed for want of a token is welcomed when it is heard again.
    WelcomeBucket welcomes;
    endpoint.onMessage = [&](const std::string& from, std::int32_t command, const std::string& data) {
        // A member heard for the first time, an agent started after the observer among them,
        // gets the announcement that the group had before it: its greeting tells an agent.
        const auto now = Clock::now();
        const GroupView::Welcome welcome = view.Heard(from, command, data, now);
        if (welcome != GroupView::Welcome::No && welcomes.Take(now, welcome == GroupView::Welcome::SpokeAgain)) {
            endpoint.SendToMember(from, kMemberJoin, {});
            view.Welcomed(from);
        }
    };
    endpoint.onMalformed = [&] { view.HeardMalformed(); };
    Publication publication;
    publication.Publish(view);
    const HttpServer server(
        options.address, options.port, options.hostNames, [&] { return publication.Latest(); }, TINTCHECK_VERSION, options.sd,
        ServerLimits{}, TrustedProxies(options.trustedProxies));

    // Like watch: it announces itself where it is a member, and not where the machine's agent is.
    if (!session.Capturing()) endpoint.SendToGroup(kMemberJoin, {});
    // Listening and on the group: the service manager may count it started.
    if (const std::int32_t error = Supervisor::Ready(ServeStatus(common, options.address, server.Port(), session.Capturing())); error != 0) {
        std::fprintf(stderr, "tintcheck: cannot tell the service manager that serve is ready: %s\n",
                     DescribeSocketError(error).c_str());
    }
    auto nextRequest = Clock::now();
    // After a network change the observer asks at once: the members where it is now answer.
    session.FollowNetwork([&] {
        endpoint.SendToGroup(kMemberJoin, {});
        nextRequest = Clock::now();
    });
    std::uint64_t published = view.Version();
    while (!stop) {
        // This loop vouches for serve to a watchdog while it and the server's loop both turn:
        // either stuck, serve is restarted.
        Supervisor::Alive(Clock::now(), server.Turned());
        if (Clock::now() >= nextRequest) {
            endpoint.SendToGroup(kMemberListRequest, {});
            const auto now = Clock::now();
            view.RequestSent(now);
            nextRequest = NextRequest(nextRequest, now, options.every);
        }
        session.RunUntil(std::min(nextRequest, Clock::now() + kPublishEvery), stop);
        view.SetBound(endpoint.IsConnected());
        if (view.Version() != published) {
            publication.Publish(view);
            published = view.Version();
        }
    }
    if (!session.Capturing()) endpoint.SendToGroup(kMemberLeave, {});
    return kExitSuccess;
}

}  // namespace tintcheck::tool
