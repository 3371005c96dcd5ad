#include "serve/http_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdio>

#include "platform/supervisor.h"
#include "serve/connection.h"
#include "shared/errors.h"

namespace tintcheck::tool {

namespace {

// While accept fails (no file descriptor left), the server waits this long before trying again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

}  // namespace

HttpServer::HttpServer(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
                       LatestFunction latest, std::string version, SdOptions sd, ServerLimits limits,
                       TrustedProxies proxies)
    : mLatest(std::move(latest)),
      mVersion(std::move(version)),
      mSd(std::move(sd)),
      mLimits(limits),
      mAcceptor(mContext),
      mAcceptBackoff(mContext),
      mTurnTimer(mContext),
      mHostCheck(address, port, hostNames),
      mProxies(std::move(proxies)) {
    beast::error_code error;
    const auto ip = net::ip::make_address_v4(address, error);
    if (error) throw CommandFailure{"--listen: '" + address + "' is not an IPv4 address"};
    const tcp::endpoint endpoint{ip, port};
    mAcceptor.open(endpoint.protocol(), error);
    if (!error) mAcceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error) mAcceptor.bind(endpoint, error);
    if (!error) mAcceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        throw CommandFailure{"cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message()};
    }
    Accept();
    if (const auto period = Supervisor::WatchdogPeriod(); period.count() > 0) Turn(period / 4);
    mThread = std::thread([this] { Run(); });
}

HttpServer::~HttpServer() {
    net::post(mContext, [this] {
        beast::error_code ignored;
        mAcceptor.close(ignored);
    });
    mContext.stop();
    mThread.join();
}

void HttpServer::Dropped(const std::exception& error) noexcept {
    std::fprintf(stderr, "tintcheck: the HTTP server dropped a connection: %s\n", error.what());
}

// Every handler closes its own connection on an exception; one that escapes all the same loses
// its connection, which its owner's destruction closes, and the server goes on.
void HttpServer::Run() {
    for (;;) {
        try {
            mContext.run();
            return;
        } catch (const std::exception& error) {
            Dropped(error);
        }
    }
}

void HttpServer::Turn(std::chrono::steady_clock::duration every) {
    mTurned = std::chrono::steady_clock::now().time_since_epoch().count();
    mTurnTimer.expires_after(every);
    mTurnTimer.async_wait([this, every](beast::error_code error) {
        if (!error) Turn(every);
    });
}

void HttpServer::Accept() {
    mAcceptor.async_accept(net::make_strand(mContext), [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted) return;
        if (error) {  // out of file descriptors, most likely: trying again at once would spin
            mAcceptBackoff.expires_after(kAcceptBackoff);
            return mAcceptBackoff.async_wait([this](beast::error_code waitError) {
                if (!waitError) Accept();
            });
        }
        // The next connection is awaited first: nothing that happens to this one may stop the
        // server from accepting.
        Accept();
        try {
            Admit(std::move(socket));
        } catch (const std::exception& failure) {
            Dropped(failure);
        }
    });
}

bool HttpServer::HasRoomFor(const Source& source) const {
    const auto fromSource = sources.find(source);
    return fromSource == sources.end() || fromSource->second < mLimits.connectionsPerSource;
}

// Beyond the limits the connection is closed at once, by the socket's destruction. A trusted
// proxy's connection is counted by its client, whom only its request names.
void HttpServer::Admit(tcp::socket socket) {
    beast::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error || !remote.address().is_v4()) return;  // reset before it was accepted
    const Source peer = remote.address();
    if (connections >= mLimits.connections || (!mProxies.Trusts(peer) && !HasRoomFor(peer))) return;
    ServeConnection(std::move(socket), peer, *this);
}

}  // namespace tintcheck::tool
