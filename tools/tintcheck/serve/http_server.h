// The read-only HTTP server of `tintcheck serve`: the page, /members.json, /metrics, /sd,
// /healthz and the live event stream /events, on Boost.Beast: one thread, asynchronous, every
// buffer bounded. It reads only the latest published snapshot of the group: no request can make
// it send anything on the discovery group.
//
// This class is the listening half, the socket that accepts connections and the thread that
// serves them, and holds what every connection shares (the latest snapshot, the limits, the
// names it answers, the counts of open connections and streams); connection.h serves one
// connection, event_stream.h one stream.
#pragma once

#include "serve/http_response.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serve/counted.h"
#include "serve/forwarded_for.h"
#include "serve/host_check.h"
#include "serve/publication.h"
#include "serve/server_limits.h"
#include "shared/sd_targets.h"

namespace tintcheck::tool {

class HttpServer {
public:
    using LatestFunction = std::function<std::shared_ptr<const PublishedSnapshot>()>;

    // Listens on `address`:`port` at once (raising CommandFailure when it cannot) and serves
    // from a thread of its own until destroyed; a request whose Host is neither the address,
    // localhost nor one of `hostNames` gets 421. /sd lists targets as `sd` says. Connections
    // from `proxies` count as the clients that their X-Forwarded-For names.
    HttpServer(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
               LatestFunction latest, std::string version, SdOptions sd = {}, ServerLimits limits = {},
               TrustedProxies proxies = TrustedProxies{});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port it listens on (the system's choice when 0 was asked for).
    std::uint16_t Port() const noexcept { return mAcceptor.local_endpoint().port(); }
    // When its loop last turned: where a watchdog watches, a timer on that loop refreshes this
    // twice in each half of the watchdog's period, so that the group's loop, which tells the
    // watchdog, vouches for this one too (Supervisor::Alive) and a stuck server is restarted.
    std::chrono::steady_clock::time_point Turned() const noexcept {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(mTurned.load()));
    }

    std::shared_ptr<const PublishedSnapshot> Latest() const { return mLatest(); }
    const ServerLimits& Limits() const { return mLimits; }
    const std::string& Version() const { return mVersion; }
    const SdOptions& Sd() const { return mSd; }
    const HostCheck& Hosts() const { return mHostCheck; }
    const TrustedProxies& Proxies() const { return mProxies; }
    // Whether `source` may open one more connection: it holds less than its share.
    bool HasRoomFor(const Source& source) const;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> streams{0};
    SourceCounts sources;  // before mContext: the connections that it destroys count themselves out

    // One line on standard error for a connection (or stream) that an exception closed, out of
    // memory most likely: the server goes on with the others.
    static void Dropped(const std::exception& error) noexcept;

    // Runs one step of a connection or stream; one that throws closes it alone (`close`), said
    // by Dropped, and its slot is free again.
    template <class Step, class Close>
    static void Guarded(const Step& step, const Close& close) {
        try {
            step();
        } catch (const std::exception& error) {
            Dropped(error);
            close();
        }
    }

private:
    void Accept();
    void Admit(tcp::socket socket);
    void Run();
    void Turn(std::chrono::steady_clock::duration every);

    net::io_context mContext{1};
    LatestFunction mLatest;
    std::string mVersion;
    SdOptions mSd;
    ServerLimits mLimits;
    tcp::acceptor mAcceptor;
    net::steady_timer mAcceptBackoff;
    net::steady_timer mTurnTimer;
    std::atomic<std::chrono::steady_clock::rep> mTurned{std::chrono::steady_clock::now().time_since_epoch().count()};
    HostCheck mHostCheck;
    TrustedProxies mProxies;
    std::thread mThread;
};

}  // namespace tintcheck::tool
