// The observer's HTTP server on Boost.Beast: one thread, asynchronous, every buffer bounded.
#include "observer_server.h"

#include <utility>  // before Asio, whose headers use std::exchange without including it

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include "host_check.h"
#include "serve_page.h"
#include "session.h"

namespace tintcheck::tool {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Response = http::response<http::string_body>;

namespace {

// The only paths served; a query string is cut off first, so /metrics?x=1 matches /metrics. Other
// paths get 404, and methods but GET and HEAD get 405.
constexpr std::array kPaths{"/", "/members.json", "/metrics", "/healthz", "/events"};
// How often each event stream looks for a new view, a keep-alive due and a reader that fell
// behind.
constexpr auto kEventTick = std::chrono::milliseconds(250);
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// A server-sent events comment line, which the event-stream format has clients ignore; it goes out
// after kKeepAliveEvery without a write.
constexpr std::string_view kKeepAlive = ": still here\n\n";
// While accept fails (no file descriptor left), the server waits this long before trying again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Everything but the page: nothing may run, nothing may embed it.
constexpr const char* kDataPolicy = "default-src 'none'; frame-ancestors 'none'";

// 22 characters from kDigits, by a per-thread generator seeded once from std::random_device; each
// page load gets a new one for its Content-Security-Policy.
std::string Nonce() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string nonce;
    for (int i = 0; i < 22; ++i) nonce += kDigits[random() % 62];
    return nonce;
}

// Headers every response but the event stream carries: nothing cached or type-sniffed, no
// referrer, and the given policy.
void CommonHeaders(Response& response, const std::string& policy) {
    response.set(http::field::server, "tintcheck");
    response.set("Content-Security-Policy", policy);
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-store");
    response.set("Referrer-Policy", "no-referrer");
}

// A text/plain response under the data policy; prepare_payload sets Content-Length from the body.
Response Plain(http::status status, unsigned version, const std::string& text) {
    Response response{status, version};
    CommonHeaders(response, kDataPolicy);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text;
    response.prepare_payload();
    return response;
}

// The target before its first '?', or all of it: "/members.json?x" gives "/members.json".
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

// Renders the JSON once per view and wraps it as one server-sent event named members, so every
// stream writes the same bytes; each initializer reads the one before, so the members must be
// declared in this order.
PublishedView::PublishedView(GroupSnapshot from)
    : snapshot(std::move(from)), membersJson(MembersJson(snapshot)), event("event: members\ndata: " + membersJson + "\n\n") {}

class ObserverServer::Impl {
public:
    Impl(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames, Latest latest,
         std::string version, ServerLimits limits)
        : mLatest(std::move(latest)),
          mVersion(std::move(version)),
          mLimits(limits),
          mAcceptor(mContext),
          mAcceptBackoff(mContext),
          mHostCheck(address, port, hostNames) {
        // Each step runs only if the ones before succeeded; the first error throws a Failure
        // naming the address and port.
        beast::error_code error;
        const auto ip = net::ip::make_address_v4(address, error);
        if (error) throw Failure{"--listen: '" + address + "' is not an IPv4 address"};
        const tcp::endpoint endpoint{ip, port};
        mAcceptor.open(endpoint.protocol(), error);
        // reuse_address lets a restarted server bind while old connections linger in TIME_WAIT.
        if (!error) mAcceptor.set_option(net::socket_base::reuse_address(true), error);
        if (!error) mAcceptor.bind(endpoint, error);
        if (!error) mAcceptor.listen(net::socket_base::max_listen_connections, error);
        if (error) {
            throw Failure{"cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message()};
        }
        // The first accept is queued before the thread starts, so run has work and does not return
        // at once.
        Accept();
        mThread = std::thread([this] { Run(); });
    }

    // Queues the acceptor's close, stops the context and joins the thread; the thread must end
    // before the members its handlers use are destroyed.
    ~Impl() {
        net::post(mContext, [this] {
            beast::error_code ignored;
            mAcceptor.close(ignored);
        });
        mContext.stop();
        mThread.join();
    }

    // The port actually bound: the system's choice when 0 was asked for.
    std::uint16_t Port() const { return mAcceptor.local_endpoint().port(); }

    std::shared_ptr<const PublishedView> Latest() const { return mLatest(); }
    const ServerLimits& Limits() const { return mLimits; }
    const std::string& Version() const { return mVersion; }
    const HostCheck& Hosts() const { return mHostCheck; }
    // Open connections, event streams included, and event streams alone; Counted members keep
    // them.
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> streams{0};

private:
    void Accept();

    // A handler that throws (out of memory) loses its connection, which its owner's
    // destruction closes; the server goes on with the others.
    void Run() {
        for (;;) {
            try {
                // run returns once the context is stopped or out of work; a handler's exception
                // lands in the catch, and run is called again.
                mContext.run();
                return;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "tintcheck: the HTTP server dropped a connection: %s\n", error.what());
            }
        }
    }

    net::io_context mContext{1};
    ObserverServer::Latest mLatest;
    std::string mVersion;
    ServerLimits mLimits;
    tcp::acceptor mAcceptor;
    net::steady_timer mAcceptBackoff;
    HostCheck mHostCheck;
    std::thread mThread;
};

namespace {

using Impl = ObserverServer::Impl;

// Counts itself among the open connections while it lives.
class Counted {
public:
    // The count follows the owner's lifetime; copying is deleted, since a copy would decrement
    // once more.
    explicit Counted(std::atomic<std::size_t>& count) : mCount(count) { ++mCount; }
    ~Counted() { --mCount; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<std::size_t>& mCount;
};

// One /events stream: the current view at once, then each new version as it comes, at most
// one write at a time. A reader that takes no event for idleSeconds is dropped, so nothing
// piles up for it.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    // Takes over a Connection's stream and counts itself in connections too, since that Connection
    // stops counting when destroyed.
    EventStream(beast::tcp_stream stream, Impl& server)
        : mStream(std::move(stream)),
          mServer(server),
          mTimer(mStream.get_executor()),
          mCountedStream(server.streams),
          mConnection(server.connections) {}

    void Start() {
        // Written by hand, with no Content-Length and with Connection: close, so the body runs
        // until the stream closes.
        mHeader =
            "HTTP/1.1 200 OK\r\nServer: tintcheck\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: ";
        mHeader += kDataPolicy;
        mHeader += "\r\n\r\n";
        // The header goes out in the first event's write; as a member it outlives that write.
        SendLatest(net::buffer(mHeader));
        // Each pending handler holds a shared pointer, so the stream lives while its read or its
        // timer waits.
        WatchForClose();
        Tick();
    }

private:
    // The latest event, shared with every other stream and held until written; `before` goes
    // first (the response's header, once).
    void SendLatest(net::const_buffer before = {}) {
        // Holding the view keeps the event's bytes alive through the write even when a newer view
        // is published.
        mHeld = mServer.Latest();
        mSentVersion = mHeld->snapshot.version;
        Write({before, net::buffer(mHeld->event)});
    }

    void Write(std::array<net::const_buffer, 2> buffers) {
        mWriting = true;
        // A write unfinished after idleSeconds fails with a timeout, which closes the stream.
        mStream.expires_after(std::chrono::seconds(mServer.Limits().idleSeconds));
        net::async_write(mStream, buffers, [self = shared_from_this()](beast::error_code error, std::size_t) {
            // Success or not, the write's end frees its view and restarts the keep-alive wait.
            self->mWriting = false;
            self->mHeld.reset();
            self->mLastWrite = std::chrono::steady_clock::now();
            if (error) self->Close();
        });
    }

    // The client sends nothing after its request: anything read, or the end, closes the stream.
    void WatchForClose() {
        // Any completion, a byte, the end of stream or the error from Close, calls Close again,
        // which mClosed makes harmless.
        mStream.socket().async_read_some(net::buffer(mDiscard), [self = shared_from_this()](beast::error_code, std::size_t) {
            self->Close();
        });
    }

    // Bytes not yet taken by the reader: all of a write in progress, and what the kernel holds.
    bool Backlogged() {
        int queued = 0;
        // SIOCOUTQ gives the bytes still in the socket's send queue; if the call fails, only a
        // write in progress counts.
        if (::ioctl(mStream.socket().native_handle(), SIOCOUTQ, &queued) != 0) return mWriting;
        return mWriting || static_cast<std::size_t>(queued) > mServer.Limits().backloggedBytes;
    }

    void Tick() {
        if (mClosed) return;
        const auto now = std::chrono::steady_clock::now();
        // mTakenAt advances while the reader keeps up; a backlog older than idleSeconds closes the
        // stream.
        if (!Backlogged()) {
            mTakenAt = now;
        } else if (now - mTakenAt > std::chrono::seconds(mServer.Limits().idleSeconds)) {
            return Close();
        }
        if (!mWriting) {
            // At most one write at a time: views published during a write are skipped for the
            // newest.
            if (mServer.Latest()->snapshot.version != mSentVersion) {
                SendLatest();
            } else if (std::chrono::steady_clock::now() - mLastWrite > kKeepAliveEvery) {
                Write({net::buffer(kKeepAlive), {}});
            }
        }
        // Re-arms each tick; the wait that Close cancels ends with an error, which ends the loop.
        mTimer.expires_after(kEventTick);
        mTimer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) self->Tick();
        });
    }

    // Read, write and tick may each call this; shutdown and close end the pending operations,
    // releasing their holds on the stream.
    void Close() {
        if (mClosed) return;
        mClosed = true;
        beast::error_code ignored;
        mTimer.cancel();
        mStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        mStream.close();
    }

    beast::tcp_stream mStream;
    Impl& mServer;
    net::steady_timer mTimer;
    Counted mCountedStream;
    Counted mConnection;
    std::string mHeader;
    std::shared_ptr<const PublishedView> mHeld;
    std::array<char, 64> mDiscard{};
    std::uint64_t mSentVersion = 0;
    bool mWriting = false;
    bool mClosed = false;
    std::chrono::steady_clock::time_point mLastWrite = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point mTakenAt = mLastWrite;  // the last time nothing was backlogged
};

// One connection: requests read with bounded headers and body, answered in turn.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Impl& server) : mStream(std::move(socket)), mServer(server), mCounted(server.connections) {}

    void Read() {
        // A fresh parser per request, with the limits that bound what a request may make the
        // server keep.
        mParser.emplace();
        mParser->header_limit(static_cast<std::uint32_t>(mServer.Limits().headerBytes));
        mParser->body_limit(mServer.Limits().bodyBytes);
        // One deadline for header and body; on expiry OnRead gets beast::error::timeout and closes
        // quietly.
        mStream.expires_after(std::chrono::seconds(mServer.Limits().idleSeconds));
        http::async_read_header(mStream, mBuffer, *mParser,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    self->OnHeader(error);
                                });
    }

private:
    void OnHeader(beast::error_code error) {
        if (error) return OnRead(error);
        const auto& header = mParser->get();
        // The body's end must be unambiguous: a proxy in front may read Transfer-Encoding
        // otherwise, and the rest would pass for a request of its own.
        if (header.count(http::field::transfer_encoding) > 0) {
            return Reply(Plain(http::status::bad_request, header.version(), "Transfer-Encoding is not taken\n"), false);
        }
        // A missing Host header reads as empty; the host is checked with the local address the
        // client reached, and a name not allowed gets 421 and a close.
        const std::string_view host(header[http::field::host].data(), header[http::field::host].size());
        beast::error_code ignored;
        const auto local = mStream.socket().local_endpoint(ignored).address().to_string();
        if (!mServer.Hosts().Allows(host, local)) {
            return Reply(Plain(http::status::misdirected_request, header.version(), "Not a name of this server\n"),
                         false);
        }
        // When the header ends the message, as for a request with no body, nothing more is read.
        if (mParser->is_done()) return OnRead({});
        http::async_read(mStream, mBuffer, *mParser, [self = shared_from_this()](beast::error_code readError, std::size_t) {
            self->OnRead(readError);
        });
    }

    void OnRead(beast::error_code error) {
        // These can come before a version is known, so the answer says HTTP/1.1 and closes.
        if (error == http::error::header_limit) return Reply(Plain(http::status::request_header_fields_too_large, 11, "Request header fields too large\n"), false);
        if (error == http::error::body_limit) return Reply(Plain(http::status::payload_too_large, 11, "Payload too large\n"), false);
        if (error == http::error::end_of_stream || error == beast::error::timeout) return Close();
        if (error) return Reply(Plain(http::status::bad_request, 11, "Bad request\n"), false);
        const auto request = mParser->release();
        const std::string_view path = PathOf(std::string_view(request.target().data(), request.target().size()));
        const bool known = std::find(kPaths.begin(), kPaths.end(), path) != kPaths.end();
        const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
        if (!known) return Reply(Plain(http::status::not_found, request.version(), "Not found\n"), request, request.keep_alive());
        if (!get) {
            Response response = Plain(http::status::method_not_allowed, request.version(), "Method not allowed\n");
            response.set(http::field::allow, "GET, HEAD");
            return Reply(std::move(response), request, request.keep_alive());
        }
        // Only GET starts a stream; HEAD /events gets a stream's headers from Answer.
        if (path == "/events" && request.method() == http::verb::get) return StartEvents(request.version());
        Reply(Answer(path, request.version()), request, request.keep_alive());
    }

    Response Answer(std::string_view path, unsigned version) {
        // Every answer reads one view, fetched once per request.
        const auto latest = mServer.Latest();
        if (path == "/") {
            // A new nonce per load, allowed in script-src and style-src and passed to ServePage.
            const std::string nonce = Nonce();
            Response response{http::status::ok, version};
            CommonHeaders(response, "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
                                        "'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; "
                                        "form-action 'none'; frame-ancestors 'none'");
            response.set(http::field::content_type, "text/html; charset=utf-8");
            response.body() = ServePage(nonce);
            response.prepare_payload();
            return response;
        }
        if (path == "/members.json") {
            Response response = Plain(http::status::ok, version, latest->membersJson + "\n");
            response.set(http::field::content_type, "application/json");
            return response;
        }
        if (path == "/metrics") {
            Response response = Plain(http::status::ok, version,
                                      MetricsText(latest->snapshot, MonotonicClock::now(), mServer.Version()));
            // The Prometheus text exposition format, version 0.0.4.
            response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            return response;
        }
        if (path == "/events") {  // HEAD
            Response response = Plain(http::status::ok, version, "");
            response.set(http::field::content_type, "text/event-stream");
            return response;
        }
        // Only /healthz remains: 200 while the snapshot is bound, 503 otherwise.
        return latest->snapshot.bound ? Plain(http::status::ok, version, "ok\n")
                                      : Plain(http::status::service_unavailable, version, "the group socket is not bound\n");
    }

    void StartEvents(unsigned version) {
        // Once eventStreams are open, another is refused with 503 and a close.
        if (mServer.streams >= mServer.Limits().eventStreams) {
            return Reply(Plain(http::status::service_unavailable, version, "Too many event streams\n"), false);
        }
        // Read's deadline must not carry over; the stream sets its own for each write.
        mStream.expires_never();
        // Moves the stream out; this Connection is freed when the current handler returns, and
        // never uses the moved-from stream again.
        std::make_shared<EventStream>(std::move(mStream), mServer)->Start();
    }

    template <class Request>
    void Reply(Response response, const Request& request, bool keepAlive) {
        // HEAD sends no body but the length GET would get: "ok\n" gives Content-Length 3.
        if (request.method() == http::verb::head) {
            const auto length = response.body().size();
            response.body().clear();
            response.content_length(length);
        }
        Reply(std::move(response), keepAlive);
    }

    void Reply(Response response, bool keepAlive) {
        response.keep_alive(keepAlive);
        // Kept on the heap behind a member, since async_write reads it after this call returns.
        mResponse = std::make_shared<Response>(std::move(response));
        mStream.expires_after(std::chrono::seconds(mServer.Limits().idleSeconds));
        // After a kept-alive response the next request is read; mBuffer keeps bytes already
        // received past this one.
        http::async_write(mStream, *mResponse, [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
            if (error || !keepAlive) return self->Close();
            self->Read();
        });
    }

    void Close() {
        beast::error_code ignored;
        mStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        mStream.close();
    }

    beast::tcp_stream mStream;
    Impl& mServer;
    Counted mCounted;
    beast::flat_buffer mBuffer{16384};
    std::optional<http::request_parser<http::string_body>> mParser;
    std::shared_ptr<Response> mResponse;
};

}  // namespace

void ObserverServer::Impl::Accept() {
    // Each socket gets its own strand, whose handlers never run at once.
    mAcceptor.async_accept(net::make_strand(mContext), [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted) return;
        if (error) {  // out of file descriptors, most likely: trying again at once would spin
            mAcceptBackoff.expires_after(kAcceptBackoff);
            return mAcceptBackoff.async_wait([this](beast::error_code waitError) {
                if (!waitError) Accept();
            });
        }
        // Event streams count here too, each keeping its own Counted in connections.
        if (connections < mLimits.connections) {
            std::make_shared<Connection>(std::move(socket), *this)->Read();
        }  // beyond the limit the connection is closed at once
        // The next accept is queued whatever became of this one.
        Accept();
    });
}

// Impl binds, listens and starts its thread, so a failure to listen throws from here.
ObserverServer::ObserverServer(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
                               Latest latest, std::string version, ServerLimits limits)
    : mImpl(std::make_unique<Impl>(address, port, hostNames, std::move(latest), std::move(version), limits)) {}

// Defined here, where Impl is complete, for unique_ptr to destroy it.
ObserverServer::~ObserverServer() = default;

std::uint16_t ObserverServer::Port() const noexcept { return mImpl->Port(); }

}  // namespace tintcheck::tool
