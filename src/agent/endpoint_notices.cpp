/*
 * Builds the agent's lines for the operator and its status for the service manager from an
 * EndpointPlace. Each notice function returns one sentence, and Tell puts the program prefix in
 * front of it and hands it to WriteNotice. A failure line names the step that failed, gives the
 * socket error in DescribeSocketError's words and states the wait, rounded to tenths of a second.
 */
#include "agent/endpoint_notices.h"

#include "membership/fleet_receive_buffer.h"
#include "platform/bsd_errors.h"
#include "platform/ipv4_text.h"

namespace tintcheck {

namespace {
constexpr const char* kProgram = "tintCHECK_AutoDiscover: ";

std::string Group(const EndpointPlace& place) { return "the group " + place.groupName + " at " + place.groupAddress; }
std::string Port(const EndpointPlace& place) { return "UDP port " + std::to_string(place.port); }

std::string Seconds(std::chrono::milliseconds wait) {
    // Rounds to the nearest tenth of a second: 1250 ms gives (1250 + 50) / 100 = 13 tenths, which
    // reads "1.3 s"; 2000 ms gives 20 tenths, which reads "2 s" because a zero tenth is left off.
    const auto tenths = (wait.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text.append(".").append(std::to_string(tenths % 10));
    return text.append(" s");
}
}  // namespace

void Tell(std::string_view sentence, NoticeKind kind) { WriteNotice(kProgram + std::string(sentence), kind); }

std::string FailureNotice(const EndpointPlace& place, FailedStep step, std::int32_t errorCode,
                          std::chrono::milliseconds retryIn) {
    std::string what;
    // This default wording holds for Bind, Join and Socket, which all recover by binding again;
    // only Announce replaces it, because its socket stays bound.
    std::string again = "; binding again in ";
    switch (step) {
        case FailedStep::Bind: what = "cannot bind " + Port(place); break;
        case FailedStep::Join: what = "cannot join " + Group(place); break;
        case FailedStep::Socket: what = "the socket on " + Port(place) + " failed"; break;
        case FailedStep::Announce:
            what = "cannot announce the agent to " + Group(place);
            again = "; announcing again in ";
            break;
    }
    return what + ": " + DescribeSocketError(errorCode) + again + Seconds(retryIn);
}

std::string RecoveryNotice(const EndpointPlace& place) {
    return "bound " + Port(place) + " and joined " + Group(place) + " again";
}

std::string AnnouncedNotice(const EndpointPlace& place) { return "announced the agent to " + Group(place); }

std::string ReceiveBufferNotice(std::int32_t granted, std::int32_t asked, std::string_view cap) {
    // The member count comes from MembersHeldBy, so it is granted / 850 rounded down: 212,992
    // bytes gives 250 members.
    std::string text = "the receive buffer is " + std::to_string(granted) + " bytes, where " + std::to_string(asked) +
                       " were asked for: it holds a start of some " +
                       std::to_string(MembersHeldBy(granted)) +
                       " members at once on this segment, and a larger one may lose announcements and greetings";
    // With an empty cap no setting is named, and the sentence ends after the warning.
    if (!cap.empty()) text.append("; raise ").append(cap).append(" to ").append(std::to_string(asked));
    return text;
}

std::string ReadinessNotice(std::int32_t errorCode) {
    return "cannot tell the service manager that the agent is ready: " + DescribeSocketError(errorCode) +
           "; it may count the start as failed";
}

std::string MemberStatus(const EndpointPlace& place, const RouteInterface& route) {
    std::string status = "member of " + Group(place);
    // While the route's name is empty, the interface is still unknown, and the status names the
    // group alone.
    if (!route.name.empty()) status += " on " + route.name + " (" + FormatDottedDecimal(route.source) + ")";
    return status;
}

}  // namespace tintcheck
