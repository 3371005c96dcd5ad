// Joins the discovery group "tintCHECK4" on port 9090 from a Boost.Asio program's own loop and
// prints every member that joins or answers the list request; SIGINT or SIGTERM ends it.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "membership/auto_discovery.h"
#include "platform/caller_loop.h"

using namespace tintcheck;
namespace asio = boost::asio;

class Printer : public AutoDiscovery {
protected:
    void Event_MemberJoined(const std::string& member) override {
        std::printf("joined %s\n", member.c_str());
        std::fflush(stdout);
    }
};

// Waits on the library's handles and its deadline, and lets it process what is ready.
class LibraryWatch {
public:
    explicit LibraryWatch(asio::io_context& io) : mIo(io), mTimer(io) { Turn(); }
    ~LibraryWatch() { Release(); }

private:
    struct Watch {
        asio::posix::stream_descriptor descriptor;
        bool armed = false;
    };

    void Turn() {
        CallerLoop::ProcessReady();
        if (mWatches.empty() || CallerLoop::ConnectionChanges() != mChanges) Rewatch();
        for (const auto& watch : mWatches) {
            if (watch->armed) continue;
            watch->armed = true;
            watch->descriptor.async_wait(asio::posix::descriptor::wait_read, [this, w = watch.get()](auto error) {
                if (error) return;  // released: the handle set changed
                w->armed = false;
                Turn();
            });
        }
        if (const auto deadline = CallerLoop::NextDeadline()) {
            mTimer.expires_at(*deadline);
            mTimer.async_wait([this](auto error) { if (!error) Turn(); });
        }
    }

    void Rewatch() {
        Release();
        mChanges = CallerLoop::ConnectionChanges();
        for (const SocketHandle handle : CallerLoop::Handles()) {
            mWatches.push_back(std::make_unique<Watch>(Watch{asio::posix::stream_descriptor(mIo, static_cast<int>(handle))}));
        }
    }

    // The library owns its sockets: the descriptors are handed back, never closed here.
    void Release() {
        for (const auto& watch : mWatches) watch->descriptor.release();
        mWatches.clear();
    }

    asio::io_context& mIo;
    asio::steady_timer mTimer;
    std::vector<std::unique_ptr<Watch>> mWatches;
    std::uint64_t mChanges = 0;
};

int main() {
    asio::io_context io;
    const Ref<Printer> member = New<Printer>();
    member->Bind(9090);
    member->Register("tintCHECK4");  // joins and announces itself
    member->UpdateMemberList();      // asks those already there
    LibraryWatch watch(io);
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](auto, int) { io.stop(); });
    io.run();
    return 0;
}
