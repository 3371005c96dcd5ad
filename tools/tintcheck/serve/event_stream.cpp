#include "serve/event_stream.h"

#include <boost/asio/steady_timer.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "serve/counted.h"
#include "serve/http_server.h"

namespace tintcheck::tool {

namespace {

constexpr auto kEventTick = std::chrono::milliseconds(250);
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
constexpr std::string_view kKeepAlive = ": still here\n\n";

// One /events stream: the whole snapshot at once, then the changes of each new version as it
// comes. A write starts only once the kernel has sent all before it, and then carries what the
// reader lacks of the latest snapshot: a slow reader is written to less often, and nothing piles
// up for it. A reader whose bytes wait and none goes out for idleSeconds takes nothing: it is
// dropped. Bytes sent and not yet acknowledged do not count: a far reader holds many of them.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    EventStream(beast::tcp_stream stream, const Source& source, HttpServer& server)
        : mStream(std::move(stream)),
          mServer(server),
          mTimer(mStream.get_executor()),
          mCountedStream(server.streams),
          mConnection(server.connections),
          mFromSource(server.sources, source) {}

    void Start() {
        mHeader =
            "HTTP/1.1 200 OK\r\nServer: tintcheck\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: ";
        mHeader += kDataPolicy;
        mHeader += "\r\n\r\n";
        mBuffers.push_back(net::buffer(mHeader));
        SendLatest();
        WatchForClose();
        Tick();
    }

    void Close() {
        if (mClosed) return;
        mClosed = true;
        beast::error_code ignored;
        mTimer.cancel();
        mStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        mStream.close();
    }

private:
    template <class Step>
    void Guarded(const Step& step) {
        HttpServer::Guarded(step, [this] { Close(); });
    }

    // What the reader lacks of the latest snapshot, shared with every other stream and held until
    // written, after anything already in mBuffers (the response's header, once). The stream
    // lets the snapshot go at once: however slow its reader, it holds only the text it sends.
    void SendLatest() {
        StreamEvents events;
        {
            const auto latest = mServer.Latest();
            events = latest->EventsSince(mSentVersion);
            mSentVersion = latest->snapshot.version;
        }
        for (const std::string_view piece : events.pieces) mBuffers.push_back(net::buffer(piece));
        mHeld = std::move(events.holders);
        if (net::buffer_size(mBuffers) == 0) {  // versions that changed nothing shown
            mHeld.clear();
            return mBuffers.clear();
        }
        Write();
    }

    // Hands mBuffers to the kernel, counting what it takes, and lets them go once it took all.
    void Write() {
        mWriting = true;
        mStream.socket().async_write_some(
            mBuffers, [self = shared_from_this()](beast::error_code error, std::size_t written) {
                self->Guarded([&] { self->Written(error, written); });
            });
    }

    void Written(beast::error_code error, std::size_t written) {
        mHanded += written;
        if (error || mClosed) {
            mWriting = false;
            return Close();
        }
        // Drops what the kernel took from the front of mBuffers.
        std::size_t taken = 0;
        while (taken < mBuffers.size() && written >= mBuffers[taken].size()) written -= mBuffers[taken++].size();
        mBuffers.erase(mBuffers.begin(), mBuffers.begin() + static_cast<std::ptrdiff_t>(taken));
        if (!mBuffers.empty()) {
            mBuffers.front() += written;
            return Write();
        }
        mWriting = false;
        mHeld.clear();
        mLastWrite = std::chrono::steady_clock::now();
    }

    // The client sends nothing after its request: anything read, or the end, closes the stream.
    void WatchForClose() {
        mStream.socket().async_read_some(net::buffer(mDiscard),
                                         [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
    }

    // Bytes that the kernel holds and has not sent yet (not those waiting to be acknowledged).
    std::size_t KernelUnsent() {
        int unsent = 0;
        if (::ioctl(mStream.socket().native_handle(), SIOCOUTQNSD, &unsent) != 0 || unsent < 0) return 0;
        return static_cast<std::size_t>(unsent);
    }

    void Tick() {
        if (mClosed) return;
        const auto now = std::chrono::steady_clock::now();
        const std::size_t kernelUnsent = KernelUnsent();
        // The bytes written so far that have gone out to the reader: they grow while it takes.
        const std::uint64_t sent = mHanded > kernelUnsent ? mHanded - kernelUnsent : 0;
        if ((!mWriting && kernelUnsent == 0) || sent > mSentWhenMoved) {
            mSentWhenMoved = std::max(mSentWhenMoved, sent);
            mMovedAt = now;
        } else if (now - mMovedAt > std::chrono::seconds(mServer.Limits().idleSeconds)) {
            return Close();
        }
        if (!mWriting && kernelUnsent == 0) {
            if (mServer.Latest()->snapshot.version != mSentVersion) {
                SendLatest();
            } else if (now - mLastWrite > kKeepAliveEvery) {
                mBuffers.push_back(net::buffer(kKeepAlive));
                Write();
            }
        }
        mTimer.expires_after(kEventTick);
        mTimer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) self->Guarded([&] { self->Tick(); });
        });
    }

    beast::tcp_stream mStream;
    HttpServer& mServer;
    net::steady_timer mTimer;
    Counted mCountedStream;
    Counted mConnection;
    CountedFrom mFromSource;
    std::string mHeader;
    std::vector<std::shared_ptr<const void>> mHeld;  // the text in mBuffers
    std::vector<net::const_buffer> mBuffers;  // what is being written, less what the kernel took
    std::array<char, 64> mDiscard{};
    std::uint64_t mSentVersion = 0;  // none yet
    std::uint64_t mHanded = 0;       // bytes the kernel took, in all
    bool mWriting = false;
    bool mClosed = false;
    std::chrono::steady_clock::time_point mLastWrite = std::chrono::steady_clock::now();
    std::uint64_t mSentWhenMoved = 0;
    std::chrono::steady_clock::time_point mMovedAt = mLastWrite;  // the last time bytes went out, or none waited
};
}  // namespace

void StartEventStream(beast::tcp_stream stream, const Source& source, HttpServer& server) {
    const auto eventStream = std::make_shared<EventStream>(std::move(stream), source, server);
    HttpServer::Guarded([&] { eventStream->Start(); }, [&] { eventStream->Close(); });
}

}  // namespace tintcheck::tool
