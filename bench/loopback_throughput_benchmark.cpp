// Datagrams per second through the group endpoint, driven by DoEvents(0) and by the caller's
// own loop (a poll() on CallerLoop::Handles, then ProcessReady), against a raw recvfrom loop and
// a raw recvmmsg loop taking the same datagrams on the same loopback. Each iteration queues a batch in the
// receiver's socket (well under the kernel's default receive buffer) and times only its drain.
//
// Sends on loopback: run it in a private network namespace (tests/support/in_private_netns.sh).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <string>

#include "messaging/easy_udp_socket.h"
#include "messaging/message_packet.h"
#include "platform/caller_loop.h"
#include "platform/console_application.h"
#include "support/raw_udp.h"

namespace {

// SendBatch and Report both read this count, so changing it changes both what is queued and what
// is counted.
constexpr int kBatch = 64;
// The endpoint and the raw receivers use separate ports, so datagrams queued for one socket are
// never read by the other.
constexpr int kEndpointPort = 9090;
constexpr int kRawPort = 9091;

// The timed loops wait on this counter, not on socket state, so an iteration ends only once each
// queued packet has reached the handler.
class CountingEndpoint : public tintcheck::EasyUDPSocket {
public:
    std::int64_t delivered = 0;

protected:
    void Event_ReceivedMessage(const std::string&, std::int32_t, const std::string&) override { ++delivered; }
};

// Wraps a payload of state.range(0) 'x' bytes in a packet with command 5; Bytes() is what each
// send puts on the wire.
std::string Datagram(const benchmark::State& state) {
    return tintcheck::CreatePacket(5, std::string(static_cast<std::size_t>(state.range(0)), 'x')).Bytes();
}

void SendBatch(tintcheck::testing::RawUdp& sender, int port, const std::string& datagram) {
    for (int i = 0; i < kBatch; ++i) sender.SendTo("127.0.0.1", port, datagram);
}

void Report(benchmark::State& state) {
    // Items are datagrams, not loop iterations: 1,000 iterations report 64,000 items.
    state.SetItemsProcessed(state.iterations() * kBatch);
    // Each datagram counts as 8 bytes plus its payload; for Arg 1024, an iteration adds 64 × 1032
    // = 66,048 bytes.
    state.SetBytesProcessed(state.iterations() * kBatch * (8 + state.range(0)));
}

void EndpointDoEvents(benchmark::State& state) {
    const auto application = tintcheck::New<tintcheck::ConsoleApplication>();
    const auto endpoint = tintcheck::New<CountingEndpoint>();
    endpoint->Bind(kEndpointPort);
    tintcheck::testing::RawUdp sender;
    const std::string datagram = Datagram(state);
    for (auto _ : state) {
        state.PauseTiming();
        // The counter carries over between iterations, so the goal is set relative to the current
        // count before sending.
        const std::int64_t target = endpoint->delivered + kBatch;
        SendBatch(sender, kEndpointPort, datagram);
        // Read while timing is paused, so the clock call is not measured; the 5-second bound makes
        // a lost datagram skip the run instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        state.ResumeTiming();
        while (endpoint->delivered < target) {
            application->DoEvents(0);
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("datagrams lost");
                return;
            }
        }
    }
    Report(state);
}

void EndpointCallerLoop(benchmark::State& state) {
    const auto endpoint = tintcheck::New<CountingEndpoint>();
    endpoint->Bind(kEndpointPort);
    tintcheck::testing::RawUdp sender;
    const std::string datagram = Datagram(state);
    // Only the first of CallerLoop's handles is waited on.
    pollfd waiting{static_cast<int>(tintcheck::CallerLoop::Handles().at(0)), POLLIN, 0};
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t target = endpoint->delivered + kBatch;
        SendBatch(sender, kEndpointPort, datagram);
        state.ResumeTiming();
        while (endpoint->delivered < target) {
            // poll returns 0 when 5000 ms pass and -1 on error; both end the run as lost
            // datagrams.
            if (poll(&waiting, 1, 5000) <= 0) {
                state.SkipWithError("datagrams lost");
                return;
            }
            // The loop relies on this call to raise delivered; it polls again until the target is
            // met.
            tintcheck::CallerLoop::ProcessReady();
        }
    }
    Report(state);
}

void RawRecvfromLoop(benchmark::State& state) {
    tintcheck::testing::RawUdp receiver("127.0.0.1", kRawPort);
    tintcheck::testing::RawUdp sender;
    const std::string datagram = Datagram(state);
    const int fd = receiver.Descriptor();
    // One 65,536-byte buffer is reused for every receive, larger than the 65,507-byte UDP payload
    // limit, so no datagram is cut short.
    std::string buffer(65536, '\0');
    for (auto _ : state) {
        state.PauseTiming();
        SendBatch(sender, kRawPort, datagram);
        state.ResumeTiming();
        // Exactly kBatch blocking receives with no timeout; each result goes through DoNotOptimize
        // so the call is kept.
        for (int i = 0; i < kBatch; ++i) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            benchmark::DoNotOptimize(
                recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length));
        }
    }
    Report(state);
}

void RawRecvmmsgLoop(benchmark::State& state) {
    tintcheck::testing::RawUdp receiver("127.0.0.1", kRawPort);
    tintcheck::testing::RawUdp sender;
    const std::string datagram = Datagram(state);
    const int fd = receiver.Descriptor();
    // Each message has its own 65,536-byte slot, 64 × 65,536 = 4 MiB in all.
    std::string buffers(std::size_t{kBatch} * 65536, '\0');
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> slots{};
    std::array<sockaddr_in, kBatch> senders{};
    for (auto _ : state) {
        state.PauseTiming();
        SendBatch(sender, kRawPort, datagram);
        state.ResumeTiming();
        // The kernel writes msg_namelen and msg_len back, so the headers are rebuilt each
        // iteration; this setup falls inside the timed part.
        for (std::size_t i = 0; i < kBatch; ++i) {
            slots[i] = {buffers.data() + i * 65536, 65536};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &slots[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // recvmmsg may return fewer datagrams than asked for; the next call resumes at messages +
        // taken, for example 40, then 24.
        for (int taken = 0; taken < kBatch;) {
            const int got = recvmmsg(fd, messages.data() + taken, static_cast<unsigned>(kBatch - taken), 0, nullptr);
            // A return of 0 or -1 stops the run, since waiting again could block.
            if (got <= 0) {
                state.SkipWithError("recvmmsg failed");
                return;
            }
            taken += got;
        }
    }
    Report(state);
}

// Payload bytes per packet: an empty announcement-sized packet and a kilobyte of data.
BENCHMARK(EndpointDoEvents)->Arg(0)->Arg(1024);
BENCHMARK(EndpointCallerLoop)->Arg(0)->Arg(1024);
// Both raw loops bind kRawPort in turn, each with its own receiver that is closed when the
// function returns.
BENCHMARK(RawRecvfromLoop)->Arg(0)->Arg(1024);
BENCHMARK(RawRecvmmsgLoop)->Arg(0)->Arg(1024);

}  // namespace

// Supplies main, which runs each registered benchmark and argument in turn.
BENCHMARK_MAIN();
