// What serve's /sd costs with a fleet: the body that Prometheus reads, built from the snapshot
// that every endpoint reads, for 500 agents with one port each.
#include <benchmark/benchmark.h>

#include "serve/endpoint_documents.h"

namespace tintcheck::tool {
namespace {

GroupSnapshot Fleet(int agents) {
    GroupSnapshot snapshot;
    snapshot.group = "tintCHECK4";
    snapshot.groupAddress = "229.235.141.206";
    for (int i = 0; i < agents; ++i) {
        MemberSnapshot member;
        member.address = "198.18." + std::to_string(i / 250) + "." + std::to_string(10 + i % 250);
        member.answers = 3;
        member.greetings = 3;
        snapshot.members.push_back(member);
    }
    return snapshot;
}

void SdBody(benchmark::State& state) {
    const GroupSnapshot snapshot = Fleet(static_cast<int>(state.range(0)));
    const SdOptions options{{9100}, false, "198.19.128.10:9190"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string body = SdJson(snapshot, options);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(SdBody)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tintcheck::tool

BENCHMARK_MAIN();
