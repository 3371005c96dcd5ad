#include "serve/host_check.h"

#include <gtest/gtest.h>

#include "shared/arguments.h"

namespace tintcheck::tool {
namespace {

// (listen address, Host header, where the connection arrived, answered)
TEST(HostCheck, AnswersItsOwnNamesOnly) {
    struct Case {
        const char* listen;
        const char* host;
        const char* local;
        bool allowed;
    };
    // Names match regardless of case, so "LocalHost" and "Observer.Example" pass against the
    // configured "Observer.example". An empty header, port 9191, an unknown name and a longer name
    // that only begins with "localhost" are all refused.
    for (const Case& c : {Case{"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
                          Case{"127.0.0.1", "127.0.0.1:9190", "127.0.0.1", true},
                          Case{"127.0.0.1", "localhost", "127.0.0.1", true},
                          Case{"127.0.0.1", "LocalHost:9190", "127.0.0.1", true},
                          Case{"127.0.0.1", "observer.example", "127.0.0.1", true},
                          Case{"127.0.0.1", "Observer.Example:9190", "127.0.0.1", true},
                          Case{"127.0.0.1", "127.0.0.1:9191", "127.0.0.1", false},
                          Case{"127.0.0.1", "attacker.example", "127.0.0.1", false},
                          Case{"127.0.0.1", "attacker.example:9190", "127.0.0.1", false},
                          Case{"127.0.0.1", "", "127.0.0.1", false},
                          Case{"127.0.0.1", "localhost.attacker.example", "127.0.0.1", false},
                          Case{"0.0.0.0", "198.18.0.13:9190", "198.18.0.13", true},
                          Case{"0.0.0.0", "198.18.0.14:9190", "198.18.0.13", false}}) {
        // A fresh check per case, always on port 9190, so only the listen address varies between
        // rows.
        const HostCheck check(c.listen, 9190, {"Observer.example"});
        EXPECT_EQ(check.Allows(c.host, c.local), c.allowed) << c.listen << " " << c.host;
    }
}

// ParseHostName returns a name or dotted address unchanged and throws UsageError for an empty
// text, a space, an appended port, a leading hyphen, an empty label or a slash.
TEST(HostCheck, HostNameOptionTakesNamesAndAddressesOnly) {
    EXPECT_EQ(ParseHostName("observer.example"), "observer.example");
    EXPECT_EQ(ParseHostName("198.18.0.13"), "198.18.0.13");
    for (const char* bad : {"", "a b", "observer.example:9190", "-observer", "x..y", "observer/"}) {
        EXPECT_THROW(ParseHostName(bad), UsageError) << bad;
    }
}

}  // namespace
}  // namespace tintcheck::tool
