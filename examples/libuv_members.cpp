// Joins the discovery group "tintCHECK4" on port 9090 from a libuv program's own loop and
// prints every member that joins or answers the list request; SIGINT or SIGTERM ends it.
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "membership/auto_discovery.h"
#include "platform/caller_loop.h"

using namespace tintcheck;

class Printer : public AutoDiscovery {
protected:
    void Event_MemberJoined(const std::string& member) override {
        std::printf("joined %s\n", member.c_str());
        std::fflush(stdout);
    }
};

namespace {
uv_loop_t* gLoop = nullptr;
uv_timer_t gTimer;
std::vector<uv_poll_t*> gPolls;
std::uint64_t gChanges = 0;

void Turn();

void OnReadable(uv_poll_t*, int status, int) {
    if (status == 0) Turn();
}

void OnDeadline(uv_timer_t*) { Turn(); }

// A poll handle is freed only once libuv has closed it.
void Unwatch() {
    for (uv_poll_t* poll : gPolls) uv_close(reinterpret_cast<uv_handle_t*>(poll), [](uv_handle_t* h) { delete reinterpret_cast<uv_poll_t*>(h); });
    gPolls.clear();
}

void Rewatch() {
    Unwatch();
    gChanges = CallerLoop::ConnectionChanges();
    for (const SocketHandle handle : CallerLoop::Handles()) {
        auto* poll = new uv_poll_t;
        uv_poll_init_socket(gLoop, poll, static_cast<uv_os_sock_t>(handle));
        uv_poll_start(poll, UV_READABLE, OnReadable);
        gPolls.push_back(poll);
    }
}

// Lets the library process what is ready, then waits on what it asks for next.
void Turn() {
    CallerLoop::ProcessReady();
    if (CallerLoop::ConnectionChanges() != gChanges) Rewatch();
    uv_timer_stop(&gTimer);
    if (const auto deadline = CallerLoop::NextDeadline()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        uv_timer_start(&gTimer, OnDeadline, static_cast<std::uint64_t>(std::max<std::int64_t>(wait.count(), 0)), 0);
    }
}

void OnSignal(uv_signal_t*, int) { uv_stop(gLoop); }
}  // namespace

int main() {
    gLoop = uv_default_loop();
    uv_timer_init(gLoop, &gTimer);
    uv_signal_t interrupt, terminate;
    uv_signal_init(gLoop, &interrupt);
    uv_signal_init(gLoop, &terminate);
    uv_signal_start(&interrupt, OnSignal, SIGINT);
    uv_signal_start(&terminate, OnSignal, SIGTERM);

    const Ref<Printer> member = New<Printer>();
    member->Bind(9090);
    member->Register("tintCHECK4");  // joins and announces itself
    member->UpdateMemberList();      // asks those already there
    Rewatch();
    Turn();
    uv_run(gLoop, UV_RUN_DEFAULT);
    Unwatch();
    return 0;
}
