#include "messaging/sender_address_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ipv4_text.h"

namespace tintcheck {
namespace {

constexpr std::size_t kAddresses = 4096;

// The number of buckets of a standard table that holds `kAddresses` strings.
std::size_t TableBuckets() {
    std::unordered_map<std::string, int> sized;
    for (std::size_t i = 0; i < kAddresses; ++i) sized.emplace(std::to_string(i), 0);
    return sized.bucket_count();
}

struct Spread {
    std::size_t usedBuckets;
    std::size_t largestBucket;
};

Spread SpreadOf(const std::vector<std::uint32_t>& addresses, std::size_t buckets) {
    std::vector<std::size_t> load(buckets);
    for (const std::uint32_t address : addresses) ++load[SenderAddressHash{}(address) % buckets];
    return {static_cast<std::size_t>(std::count_if(load.begin(), load.end(), [](std::size_t n) { return n > 0; })),
            *std::max_element(load.begin(), load.end())};
}

struct AddressSet {
    const char* name;
    std::vector<std::uint32_t> (*make)(std::size_t buckets);
};

std::ostream& operator<<(std::ostream& out, const AddressSet& set) { return out << set.name; }

std::vector<std::uint32_t> Consecutive(std::size_t) {
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t i = 0; i < kAddresses; ++i) addresses.push_back(0xC6120000u + i);
    return addresses;
}

// What a forger would choose: addresses that the plain string hash puts in one bucket.
std::vector<std::uint32_t> OneBucketOfTheStringHash(std::size_t buckets) {
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t host = 1; addresses.size() < kAddresses; ++host) {
        const std::uint32_t address = (10u << 24) | host;
        if (std::hash<std::string>{}(FormatDottedDecimal(address)) % buckets == 0) addresses.push_back(address);
    }
    return addresses;
}

class SenderAddressSpread : public ::testing::TestWithParam<AddressSet> {};

// 4,096 keys thrown at random into some 5,000 buckets fill about 2,800 of them and put at most
// 7 or so in one; the keyed hash must do as well whatever addresses are chosen.
TEST_P(SenderAddressSpread, FillsBucketsAsRandomKeysWould) {
    const std::size_t buckets = TableBuckets();
    const Spread spread = SpreadOf(GetParam().make(buckets), buckets);
    EXPECT_GE(spread.usedBuckets, buckets / 2);
    EXPECT_LE(spread.largestBucket, 12u);
}

INSTANTIATE_TEST_SUITE_P(Sets, SenderAddressSpread,
                         ::testing::Values(AddressSet{"Consecutive", Consecutive},
                                           AddressSet{"OneBucketOfTheStringHash", OneBucketOfTheStringHash}),
                         [](const ::testing::TestParamInfo<AddressSet>& param) { return std::string(param.param.name); });

TEST(SenderAddressHash, HashesTheAddressAsItsKeyedMix) {
    EXPECT_EQ(SenderAddressHash{}(0xC6120001u), static_cast<std::size_t>(SenderAddressHash::OfAddress(0xC6120001u)));
    EXPECT_NE(SenderAddressHash{}(0xC6120001u), SenderAddressHash{}(0xC6120002u));
}

// An endpoint hashes by its address and its port both: equal endpoints alike, and one that
// differs in either elsewhere.
TEST(SenderAddressHash, HashesAnEndpointByAddressAndPort) {
    const SenderAddressHash hash;
    EXPECT_EQ(hash(Ipv4Endpoint{0xC6120001u, 9090}), hash(Ipv4Endpoint{0xC6120001u, 9090}));
    EXPECT_NE(hash(Ipv4Endpoint{0xC6120001u, 9090}), hash(Ipv4Endpoint{0xC6120001u, 9091}));
    EXPECT_NE(hash(Ipv4Endpoint{0xC6120001u, 9090}), hash(Ipv4Endpoint{0xC6120002u, 9090}));
}

// The hashes that another process gives the same texts (print_sender_hashes).
std::vector<std::size_t> HashesInAnotherProcess(const std::vector<std::string>& texts) {
    std::string command = PRINT_SENDER_HASHES;
    for (const std::string& text : texts) command += " '" + text + "'";
    std::FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) return {};
    std::vector<std::size_t> hashes;
    unsigned long long hash = 0;
    while (std::fscanf(output, "%llu", &hash) == 1) hashes.push_back(static_cast<std::size_t>(hash));
    pclose(output);
    return hashes;
}

// Any spread above holds for an unkeyed hash too: only a key that differs from process to
// process keeps a forger who knows the code from choosing addresses that share a bucket. Each
// text gets a value of its own in each process (two equal 64-bit values by chance: 2^-64).
TEST(SenderAddressHash, EachProcessDrawsAKeyOfItsOwn) {
    const std::vector<std::string> texts{"198.18.0.1", "10.0.0.1", "0.0.0.0", "255.255.255.255"};
    const std::vector<std::size_t> first = HashesInAnotherProcess(texts);
    const std::vector<std::size_t> second = HashesInAnotherProcess(texts);
    ASSERT_EQ(first.size(), texts.size());
    ASSERT_EQ(second.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t here = SenderAddressHash{}(ParseDottedDecimal(texts[i]).value());
        EXPECT_NE(first[i], second[i]) << '"' << texts[i] << '"';
        EXPECT_NE(first[i], here) << '"' << texts[i] << '"';
        EXPECT_NE(second[i], here) << '"' << texts[i] << '"';
    }
}

}  // namespace
}  // namespace tintcheck
