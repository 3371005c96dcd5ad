#include "platform/ipv4_endpoint.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tintcheck {
namespace {

struct EndpointCase {
    const char* text;
    std::optional<Ipv4Endpoint> endpoint;  // as read with 9090 for a text without a port
};

std::ostream& operator<<(std::ostream& out, const EndpointCase& c) { return out << '"' << c.text << '"'; }

class EndpointTextTest : public ::testing::TestWithParam<EndpointCase> {};

// Every endpoint read back from its text is the one it was; "address:port" gives its own port
// and a bare address the one asked for.
TEST_P(EndpointTextTest, ParsesAndFormatsBack) {
    const auto parsed = ParseEndpoint(GetParam().text, 9090);
    EXPECT_EQ(parsed, GetParam().endpoint);
    if (parsed) {
        EXPECT_EQ(ParseEndpoint(FormatEndpoint(*parsed), 1), parsed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EndpointTextTest,
    ::testing::Values(EndpointCase{"198.18.0.1:9090", Ipv4Endpoint{0xC6120001u, 9090}},
                      EndpointCase{"198.18.0.1", Ipv4Endpoint{0xC6120001u, 9090}},
                      EndpointCase{"0.0.0.0:0", Ipv4Endpoint{0, 0}},
                      EndpointCase{"255.255.255.255:65535", Ipv4Endpoint{0xFFFFFFFFu, 65535}},
                      EndpointCase{"10.0.0.1:65536", std::nullopt}, EndpointCase{"10.0.0.1:", std::nullopt},
                      EndpointCase{"10.0.0.1:-1", std::nullopt}, EndpointCase{"10.0.0.1:80x", std::nullopt},
                      EndpointCase{"10.0.0.1:1:2", std::nullopt}, EndpointCase{"localhost:9090", std::nullopt},
                      EndpointCase{":9090", std::nullopt}, EndpointCase{"", std::nullopt}));

TEST(Ipv4Endpoint, FormatsAddressAndPort) {
    EXPECT_EQ(FormatEndpoint({0xC6120001u, 9090}), "198.18.0.1:9090");
    EXPECT_EQ(FormatEndpoint({0, 0}), "0.0.0.0:0");
}

TEST(Ipv4Endpoint, EqualOnlyInAddressAndPortBoth) {
    EXPECT_EQ((Ipv4Endpoint{1, 2}), (Ipv4Endpoint{1, 2}));
    EXPECT_NE((Ipv4Endpoint{1, 2}), (Ipv4Endpoint{1, 3}));
    EXPECT_NE((Ipv4Endpoint{1, 2}), (Ipv4Endpoint{2, 2}));
}

}  // namespace
}  // namespace tintcheck
