// The cost of cutting one datagram into packets, per packet, as the number of packets in the
// datagram grows from 1 to the 8,188 empty packets that the largest datagram can hold. The
// time_per_packet counter (seconds) must stay flat. Also the cost of one call of the two helpers
// that every send goes through: building a packet and computing a group's address.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "messaging/easy_udp_socket.h"
#include "messaging/group_address.h"
#include "messaging/message_packet.h"
#include "messaging/sender_buffers.h"
#include "platform/ipv4_text.h"
#include "support/fed_endpoint.h"

namespace {

// The sender as the socket hands it over: 198.18.0.2, port 9090.
constexpr tintcheck::Ipv4Endpoint kSender{0xC6120002u, 9090};

class CountingEndpoint : public tintcheck::testing::Fed<tintcheck::EasyUDPSocket> {
public:
    std::int64_t delivered = 0;

protected:
    void Event_ReceivedMessage(const std::string&, std::int32_t, const std::string&) override { ++delivered; }
};

void ParseOneDatagram(benchmark::State& state) {
    const auto packets = static_cast<std::size_t>(state.range(0));
    std::string datagram;
    for (std::size_t i = 0; i < packets; ++i) datagram += tintcheck::CreatePacket(-101, "").Bytes();
    const auto endpoint = tintcheck::New<CountingEndpoint>();
    for (auto _ : state) {
        endpoint->Arrive(kSender, datagram);
        endpoint->Poll();
    }
    if (endpoint->delivered != static_cast<std::int64_t>(packets) * state.iterations()) state.SkipWithError("lost packets");
    state.counters["time_per_packet"] = benchmark::Counter(static_cast<double>(packets),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

BENCHMARK(ParseOneDatagram)->Arg(1)->Arg(8)->Arg(64)->Arg(512)->Arg(4096)->Arg(8188);

// The cost of cutting the largest datagram of packets (8,188) from one sender while the table
// knows k senders: it must not grow with k.
void ParseWithSendersKnown(benchmark::State& state) {
    const auto senders = state.range(0);
    std::string datagram;
    for (int i = 0; i < 8188; ++i) datagram += tintcheck::CreatePacket(-101, "").Bytes();
    const auto endpoint = tintcheck::New<CountingEndpoint>();
    for (std::int64_t i = 1; i < senders; ++i) {
        endpoint->Arrive("198.19." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                         tintcheck::CreatePacket(7, "").Bytes());
        endpoint->Poll();
    }
    endpoint->delivered = 0;
    for (auto _ : state) {
        endpoint->Arrive(kSender, datagram);
        endpoint->Poll();
    }
    if (endpoint->delivered != 8188 * state.iterations()) state.SkipWithError("lost packets");
}
BENCHMARK(ParseWithSendersKnown)->Arg(1)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Finding a known sender's buffer among 4,096, for addresses of the whole /8 (Arg 0) and for
// addresses chosen so that the library's plain string hash puts them all in one bucket of a table
// of that size (Arg 1): a forger can choose its source addresses, so both must cost the same.
std::vector<std::uint32_t> SenderAddresses(bool colliding) {
    std::vector<std::uint32_t> addresses;
    std::unordered_map<std::string, int> sized;
    for (int i = 0; i < static_cast<int>(tintcheck::SenderBuffers::kSenders); ++i) sized.emplace(std::to_string(i), i);
    const std::size_t buckets = sized.bucket_count();
    for (std::uint32_t host = 1; addresses.size() < tintcheck::SenderBuffers::kSenders; ++host) {
        const std::uint32_t address = (10u << 24) | (colliding ? host : host * 2654435761u >> 8);
        if (!colliding || std::hash<std::string>{}(tintcheck::FormatDottedDecimal(address)) % buckets == 0) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

void LookUpKnownSender(benchmark::State& state) {
    const std::vector<std::uint32_t> addresses = SenderAddresses(state.range(0) == 1);
    tintcheck::SenderBuffers buffers;
    const auto now = tintcheck::SenderBuffers::Clock::now();
    for (const std::uint32_t address : addresses) buffers.Append(address, "", now);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffers.Find(addresses[next]));
        next = (next + 1) % addresses.size();
    }
}
BENCHMARK(LookUpKnownSender)->Arg(0)->Arg(1);

// Payload bytes: the greeting's one byte and a kilobyte of application data.
void CreatePacketPerCall(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'S');
    for (auto _ : state) benchmark::DoNotOptimize(tintcheck::CreatePacket(0, data));
}
BENCHMARK(CreatePacketPerCall)->Arg(1)->Arg(1024);

void HashGroupNameToIPPerCall(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tintcheck::HashGroupNameToIP("tintCHECK4"));
}
BENCHMARK(HashGroupNameToIPPerCall);

}  // namespace

BENCHMARK_MAIN();
