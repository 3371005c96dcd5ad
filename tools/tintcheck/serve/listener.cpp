// The observer's HTTP server on Boost.Beast: one thread, asynchronous, every buffer bounded.
#include "listener.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdio>

#include "connection.h"
#include "errors.h"

namespace tintcheck::tool {

namespace {

// While accept fails (no file descriptor left), the server waits this long before trying again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

}  // namespace

Listener::Listener(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
                   LatestView latest, std::string version, SdOptions sd, ServerLimits limits)
    : mLatest(std::move(latest)),
      mVersion(std::move(version)),
      mSd(std::move(sd)),
      mLimits(limits),
      mAcceptor(mContext),
      mAcceptBackoff(mContext),
      mHostCheck(address, port, hostNames) {
    beast::error_code error;
    const auto ip = net::ip::make_address_v4(address, error);
    if (error) throw Failure{"--listen: '" + address + "' is not an IPv4 address"};
    const tcp::endpoint endpoint{ip, port};
    mAcceptor.open(endpoint.protocol(), error);
    if (!error) mAcceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error) mAcceptor.bind(endpoint, error);
    if (!error) mAcceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        throw Failure{"cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message()};
    }
    Accept();
    mThread = std::thread([this] { Run(); });
}

Listener::~Listener() {
    net::post(mContext, [this] {
        beast::error_code ignored;
        mAcceptor.close(ignored);
    });
    mContext.stop();
    mThread.join();
}

// A handler that throws (out of memory) loses its connection, which its owner's destruction
// closes; the server goes on with the others.
void Listener::Run() {
    for (;;) {
        try {
            mContext.run();
            return;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tintcheck: the HTTP server dropped a connection: %s\n", error.what());
        }
    }
}

void Listener::Accept() {
    mAcceptor.async_accept(net::make_strand(mContext), [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted) return;
        if (error) {  // out of file descriptors, most likely: trying again at once would spin
            mAcceptBackoff.expires_after(kAcceptBackoff);
            return mAcceptBackoff.async_wait([this](beast::error_code waitError) {
                if (!waitError) Accept();
            });
        }
        if (connections < mLimits.connections) {
            ServeConnection(std::move(socket), *this);
        }  // beyond the limit the connection is closed at once
        Accept();
    });
}

}  // namespace tintcheck::tool
