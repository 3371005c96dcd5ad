#include "shared/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace tintcheck::tool {
namespace {

struct DestinationCase {
    const char* text;
    const char* address;  // null when refused
};

std::ostream& operator<<(std::ostream& out, const DestinationCase& c) { return out << "'" << c.text << "'"; }

class Destination : public ::testing::TestWithParam<DestinationCase> {};

// Only what plainly names one IPv4 address passes: every legacy notation that the system's
// resolver would read as some other address is refused. (A name that does not resolve is tried
// end to end, in a test host: here a lookup could leave the machine.)
TEST_P(Destination, PassesOnlyWhatPlainlyNamesAnAddress) {
    if (GetParam().address == nullptr) {
        EXPECT_THROW(ParseDestination(GetParam().text), UsageError);
    } else {
        EXPECT_EQ(ParseDestination(GetParam().text), GetParam().address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Destination,
    ::testing::Values(DestinationCase{"198.18.0.10", "198.18.0.10"}, DestinationCase{"229.235.141.206", "229.235.141.206"},
                      DestinationCase{"localhost", "127.0.0.1"}, DestinationCase{"", nullptr},
                      DestinationCase{"198.18.0", nullptr}, DestinationCase{"0x7f.1", nullptr},
                      DestinationCase{"0.0.0.0", nullptr}, DestinationCase{"198.018.0.1", nullptr},
                      DestinationCase{"198.18.0.256", nullptr}, DestinationCase{"127.1", nullptr},
                      DestinationCase{"2130706433", nullptr}, DestinationCase{" 198.18.0.10", nullptr},
                      DestinationCase{"198.18.0.10 ", nullptr}, DestinationCase{"host_name", nullptr}));

struct HexCase {
    const char* text;
    const char* bytes;  // null when refused
    std::size_t size;
};

std::ostream& operator<<(std::ostream& out, const HexCase& c) { return out << "'" << c.text << "'"; }

class HexData : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexData, TakesPairsOfHexDigitsOnly) {
    if (GetParam().bytes == nullptr) {
        EXPECT_THROW(ParseHexData(GetParam().text), UsageError);
    } else {
        EXPECT_EQ(ParseHexData(GetParam().text), std::string(GetParam().bytes, GetParam().size));
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, HexData,
                         ::testing::Values(HexCase{"00ff10", "\x00\xff\x10", 3}, HexCase{"AbCd", "\xab\xcd", 2},
                                           HexCase{"", "", 0}, HexCase{"7", nullptr, 0}, HexCase{" 1", nullptr, 0},
                                           HexCase{"+1", nullptr, 0}, HexCase{"00-f", nullptr, 0},
                                           HexCase{"0x10", nullptr, 0}, HexCase{"zz", nullptr, 0}));

TEST(CommandCode, TakesTheSigned32BitRangeInDecimal) {
    EXPECT_EQ(ParseCommandCode("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseCommandCode("2147483647"), INT32_MAX);
    EXPECT_EQ(ParseCommandCode("0"), 0);
    for (const char* refused : {"2147483648", "abc", "", "5x", " 5", "0x10"}) {
        EXPECT_THROW(ParseCommandCode(refused), UsageError) << refused;
    }
}

TEST(GroupName, MayNotBeEmpty) {
    EXPECT_THROW(CheckGroupName("", "--group"), UsageError);
    EXPECT_NO_THROW(CheckGroupName("tintCHECK4", "--group"));
}

// A port is a plain decimal number from 1 to 65535: nothing around it, no sign, no other base.
TEST(Port, PassesOnlyADecimalNumberFrom1To65535) {
    EXPECT_EQ(ParsePort("1", "--sd-port"), 1);
    EXPECT_EQ(ParsePort("9100", "--sd-port"), 9100);
    EXPECT_EQ(ParsePort("65535", "--sd-port"), 65535);
    for (const char* text : {"", "0", "65536", "-1", "+80", "0x50", "80 ", " 80", "80a", "99999999999"}) {
        EXPECT_THROW(ParsePort(text, "--sd-port"), UsageError) << "'" << text << "'";
    }
}

// A subnet is ADDRESS/LENGTH written plainly, with no bit set past the length: anything that
// could name another subnet than the one meant is refused.
TEST(Subnet, PassesOnlyAPlainAddressAndLength) {
    struct Case {
        const char* text;
        std::optional<Subnet> subnet;  // none when refused
    };
    for (const Case& c : {Case{"198.18.0.0/15", Subnet{0xC6120000u, 15}}, Case{"10.0.0.0/8", Subnet{0x0A000000u, 8}},
                          Case{"203.0.113.7/32", Subnet{0xCB007107u, 32}}, Case{"0.0.0.0/0", Subnet{0, 0}},
                          Case{"198.18.0.1/15", std::nullopt}, Case{"198.18.0.0", std::nullopt},
                          Case{"198.18.0.0/", std::nullopt}, Case{"198.18.0.0/33", std::nullopt},
                          Case{"198.18.0.0/-1", std::nullopt}, Case{"198.18.0.0/015", std::nullopt},
                          Case{"198.18.0.0/+15", std::nullopt}, Case{"198.18.0.0/15 ", std::nullopt},
                          Case{"198.018.0.0/16", std::nullopt}, Case{"198.18/16", std::nullopt},
                          Case{"", std::nullopt}, Case{"/8", std::nullopt}, Case{"host.example/24", std::nullopt}}) {
        if (!c.subnet) {
            EXPECT_THROW(ParseSubnet(c.text), UsageError) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(ParseSubnet(c.text), *c.subnet) << c.text;
        }
    }
}

TEST(Subnet, HoldsTheAddressesUnderItsLength) {
    const Subnet subnet = ParseSubnet("198.18.0.0/15");
    EXPECT_TRUE(InsideSubnets("198.18.0.0", {subnet}));
    EXPECT_TRUE(InsideSubnets("198.19.255.255", {subnet}));
    EXPECT_FALSE(InsideSubnets("198.20.0.0", {subnet}));
    EXPECT_FALSE(InsideSubnets("198.17.255.255", {subnet}));
    EXPECT_FALSE(InsideSubnets("198.018.0.1", {subnet}));
    EXPECT_TRUE(InsideSubnets("203.0.113.7", {}));
}

}  // namespace
}  // namespace tintcheck::tool
