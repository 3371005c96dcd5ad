#include "event_stream.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "counted.h"
#include "listener.h"

namespace tintcheck::tool {

namespace {

constexpr auto kEventTick = std::chrono::milliseconds(250);
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
constexpr std::string_view kKeepAlive = ": still here\n\n";

// One /events stream: the whole view at once, then the changes of each new version as it
// comes, at most one write at a time. A reader that takes no event for idleSeconds is dropped,
// so nothing piles up for it.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    EventStream(beast::tcp_stream stream, Listener& server)
        : mStream(std::move(stream)),
          mServer(server),
          mTimer(mStream.get_executor()),
          mCountedStream(server.streams),
          mConnection(server.connections) {}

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

private:
    // What the reader lacks of the latest view, shared with every other stream and held until
    // written, after anything already in mBuffers (the response's header, once).
    void SendLatest() {
        mHeld = mServer.Latest();
        for (const std::string_view events : mHeld->EventsSince(mSentVersion)) mBuffers.push_back(net::buffer(events));
        mSentVersion = mHeld->snapshot.version;
        if (net::buffer_size(mBuffers) == 0) {  // versions that changed nothing shown
            mHeld.reset();
            return mBuffers.clear();
        }
        Write();
    }

    // Writes mBuffers, which stay as they are until it is done.
    void Write() {
        mWriting = true;
        mStream.expires_after(std::chrono::seconds(mServer.Limits().idleSeconds));
        net::async_write(mStream, mBuffers, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->mWriting = false;
            self->mHeld.reset();
            self->mBuffers.clear();
            self->mLastWrite = std::chrono::steady_clock::now();
            if (error) self->Close();
        });
    }

    // The client sends nothing after its request: anything read, or the end, closes the stream.
    void WatchForClose() {
        mStream.socket().async_read_some(
            net::buffer(mDiscard), [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
    }

    // Bytes not yet taken by the reader: all of a write in progress, and what the kernel holds.
    bool Backlogged() {
        int queued = 0;
        if (::ioctl(mStream.socket().native_handle(), SIOCOUTQ, &queued) != 0) return mWriting;
        return mWriting || static_cast<std::size_t>(queued) > mServer.Limits().backloggedBytes;
    }

    void Tick() {
        if (mClosed) return;
        const auto now = std::chrono::steady_clock::now();
        if (!Backlogged()) {
            mTakenAt = now;
        } else if (now - mTakenAt > std::chrono::seconds(mServer.Limits().idleSeconds)) {
            return Close();
        }
        if (!mWriting && mServer.Latest()->snapshot.version != mSentVersion) SendLatest();
        if (!mWriting && now - mLastWrite > kKeepAliveEvery) {
            mBuffers.push_back(net::buffer(kKeepAlive));
            Write();
        }
        mTimer.expires_after(kEventTick);
        mTimer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) self->Tick();
        });
    }

    void Close() {
        if (mClosed) return;
        mClosed = true;
        beast::error_code ignored;
        mTimer.cancel();
        mStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        mStream.close();
    }

    beast::tcp_stream mStream;
    Listener& mServer;
    net::steady_timer mTimer;
    Counted mCountedStream;
    Counted mConnection;
    std::string mHeader;
    std::shared_ptr<const PublishedView> mHeld;
    std::vector<net::const_buffer> mBuffers;  // what is being written
    std::array<char, 64> mDiscard{};
    std::uint64_t mSentVersion = 0;  // none yet
    bool mWriting = false;
    bool mClosed = false;
    std::chrono::steady_clock::time_point mLastWrite = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point mTakenAt = mLastWrite;  // the last time nothing was backlogged
};
}  // namespace

void StartEventStream(beast::tcp_stream stream, Listener& server) {
    std::make_shared<EventStream>(std::move(stream), server)->Start();
}

}  // namespace tintcheck::tool
