#include "serve/forwarded_for.h"

#include <gtest/gtest.h>

#include <string>

namespace tintcheck::tool {
namespace {

// Two proxies in a chain: one in front of the server, one in front of that.
const TrustedProxies kProxies({0x7F000001, 0xC6120005});  // 127.0.0.1, 198.18.0.5

Source At(const char* address) { return boost::asio::ip::make_address(address); }

TEST(TrustedProxies, TheClientIsTheLastAddressThatNoTrustedProxyAddedItself) {
    struct Case {
        const char* peer;
        const char* forwardedFor;
        const char* client;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"127.0.0.1", "198.18.0.11", "198.18.0.11"},
             {"127.0.0.1", " 198.18.0.11 ", "198.18.0.11"},
             // A chain of trusted proxies: the walk goes past each of them.
             {"127.0.0.1", "198.18.0.11, 198.18.0.5", "198.18.0.11"},
             {"127.0.0.1", "198.18.0.11,198.18.0.5,127.0.0.1", "198.18.0.11"},
             // What the client wrote itself comes before its own address, and is never read.
             {"127.0.0.1", "1.2.3.4, 198.18.0.11", "198.18.0.11"},
             {"127.0.0.1", "127.0.0.1, 198.18.0.11", "198.18.0.11"},
             {"127.0.0.1", "garbage, 198.18.0.11", "198.18.0.11"},
             // Two header lines, joined.
             {"127.0.0.1", "198.18.0.12,198.18.0.11", "198.18.0.11"},
             // IPv6 clients count by their /64; an IPv4 one written as IPv6 is that IPv4 one.
             {"127.0.0.1", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
             {"127.0.0.1", "2001:db8:1:2::9, 198.18.0.5", "2001:db8:1:2::"},
             {"127.0.0.1", "::ffff:198.18.0.11", "198.18.0.11"},
             // No client named: the proxy's own address.
             {"127.0.0.1", "", "127.0.0.1"},
             {"127.0.0.1", "198.18.0.5, 127.0.0.1", "127.0.0.1"},
             {"127.0.0.1", "garbage", "127.0.0.1"},
             {"127.0.0.1", "198.18.0.11, ", "127.0.0.1"},
             {"127.0.0.1", "198.18.0.11,,198.18.0.5", "127.0.0.1"},
             {"127.0.0.1", "198.18.0.011", "127.0.0.1"},
             {"127.0.0.1", "198.18.0.11:4711", "127.0.0.1"},
             {"127.0.0.1", "[2001:db8::1]", "127.0.0.1"},
             {"127.0.0.1", "fe80::1%eth0", "127.0.0.1"},
             {"127.0.0.1", "198.18.0.11 198.18.0.12", "127.0.0.1"},
             // From a peer that is no trusted proxy the header is not read: anyone can write it.
             {"198.18.0.11", "198.18.0.12", "198.18.0.11"},
             {"198.18.0.11", "", "198.18.0.11"},
         }) {
        SCOPED_TRACE(std::string(c.peer) + " sent '" + c.forwardedFor + "'");
        EXPECT_EQ(kProxies.ClientOf(At(c.peer), c.forwardedFor), At(c.client));
    }
}

TEST(TrustedProxies, NoneTrustedReadsNoHeader) {
    EXPECT_EQ(TrustedProxies().ClientOf(At("127.0.0.1"), "198.18.0.11"), At("127.0.0.1"));
}

}  // namespace
}  // namespace tintcheck::tool
