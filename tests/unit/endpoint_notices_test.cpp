// The agent's words for the operator and for the service manager.
#include "agent/endpoint_notices.h"

#include <gtest/gtest.h>

#include "platform/ipv4_text.h"

namespace tintcheck {
namespace {

// Every expected text below is built from these three values: the port as "UDP port 9090", then
// the group name and its address.
const EndpointPlace kPlace{9090, "tintCHECK4", "229.235.141.206"};

TEST(EndpointNotices, SayWhatFailedAndWhatTheAgentDoesAboutIt) {
    const struct {
        std::string said;
        std::string expected;
    } table[] = {
        {FailureNotice(kPlace, FailedStep::Bind, 105, std::chrono::milliseconds(1000)),
         "cannot bind UDP port 9090: the port is held by another program (socket error 105); binding again in 1 s"},
        {FailureNotice(kPlace, FailedStep::Join, 19, std::chrono::milliseconds(2500)),
         "cannot join the group tintCHECK4 at 229.235.141.206: no network interface for multicast (is there a "
         "multicast route?) (socket error 19); binding again in 2.5 s"},
        {RecoveryNotice(kPlace), "bound UDP port 9090 and joined the group tintCHECK4 at 229.235.141.206 again"},
        {FailureNotice(kPlace, FailedStep::Announce, 107, std::chrono::milliseconds(1000)),
         "cannot announce the agent to the group tintCHECK4 at 229.235.141.206: access was refused, or the address "
         "is not available (socket error 107); announcing again in 1 s"},
        {AnnouncedNotice(kPlace), "announced the agent to the group tintCHECK4 at 229.235.141.206"},
        {ReceiveBufferNotice(212992, 2097152, "net.core.rmem_max"),
         "the receive buffer is 212992 bytes, where 2097152 were asked for: it holds a start of some 250 members "
         "at once on this segment, and a larger one may lose announcements and greetings; raise net.core.rmem_max "
         "to 2097152"},
        {ReceiveBufferNotice(212992, 2097152, ""),
         "the receive buffer is 212992 bytes, where 2097152 were asked for: it holds a start of some 250 members "
         "at once on this segment, and a larger one may lose announcements and greetings"},
        {MemberStatus(kPlace, {2, "eth0", *ParseDottedDecimal("198.18.0.10"), true}),
         "member of the group tintCHECK4 at 229.235.141.206 on eth0 (198.18.0.10)"},
        {MemberStatus(kPlace, {}), "member of the group tintCHECK4 at 229.235.141.206"},
    };
    // Matching is exact, so any change to the wording must be made in this table as well.
    for (const auto& row : table) EXPECT_EQ(row.said, row.expected);
}

}  // namespace
}  // namespace tintcheck
