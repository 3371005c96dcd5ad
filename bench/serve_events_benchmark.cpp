// What one change costs each /events stream of serve at the bound of members, beside the whole
// view that a stream gets when it opens: the bytes sent, and the time to render them.
#include <benchmark/benchmark.h>

#include "membership/wire.h"
#include "serve/endpoint_documents.h"
#include "serve/publication.h"
#include "serve/stream_events.h"

namespace tintcheck::tool {
namespace {

// A full view: agents that answered and greeted, each heard once.
GroupView FullView() {
    GroupView view("tintCHECK4", "229.235.141.206", false);
    const auto at = MonotonicClock::now();
    for (std::size_t i = 0; view.Size() < GroupView::kMaxMembers; ++i) {
        const std::string address = "198.18." + std::to_string(i / 250) + "." + std::to_string(10 + i % 250);
        view.Heard(address, kMemberJoin, "", at);
        view.Heard(address, kGreetingCommand, kGreetingData, at);
    }
    view.TakeChanges(Instant::Now());
    return view;
}

// One member heard again, and the event that every stream is sent for it (its bytes as the
// first time, before its count of answers grows digits).
void OneChange(benchmark::State& state) {
    GroupView view = FullView();
    std::size_t bytes = 0;
    for (auto _ : state) {
        view.Heard("198.18.0.10", kMemberJoin, "", MonotonicClock::now());
        const std::string events = ChangeEvents(view.TakeChanges(Instant::Now()));
        if (bytes == 0) bytes = events.size();
        benchmark::DoNotOptimize(events.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["members"] = static_cast<double>(view.Size());
}
BENCHMARK(OneChange)->Unit(benchmark::kMicrosecond);

// The whole view, as a stream gets it when it opens or falls behind (and as /members.json).
void WholeView(benchmark::State& state) {
    const GroupSnapshot snapshot = FullView().Snapshot(Instant::Now());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = MembersJson(snapshot);
        bytes = 0;
        for (const std::string_view piece : MembersEvent(json)) bytes += piece.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WholeView)->Unit(benchmark::kMicrosecond);

// A publication after one change, as serve's event loop makes it: the snapshot that every
// request reads, copied, and the change's events; the whole view is not rendered.
void Publication(benchmark::State& state) {
    GroupView view = FullView();
    auto latest = std::make_shared<const PublishedSnapshot>(view.Snapshot(Instant::Now()), GroupChanges{}, nullptr);
    for (auto _ : state) {
        view.Heard("198.18.0.10", kMemberJoin, "", MonotonicClock::now());
        const Instant now = Instant::Now();
        latest = std::make_shared<const PublishedSnapshot>(view.Snapshot(now), view.TakeChanges(now), latest.get());
        benchmark::DoNotOptimize(latest.get());
    }
}
BENCHMARK(Publication)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tintcheck::tool

BENCHMARK_MAIN();
