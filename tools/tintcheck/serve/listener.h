// The listening half of the observer's server: the socket that accepts connections, the thread
// that serves them, and what every connection shares (the latest view, the limits, the names
// it answers, the counts of open connections and streams).
#pragma once

#include "http_response.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "counted.h"
#include "host_check.h"
#include "published_view.h"
#include "sd_targets.h"
#include "server_limits.h"

namespace tintcheck::tool {

class Listener {
public:
    using LatestView = std::function<std::shared_ptr<const PublishedView>()>;

    // Listens at once, raising Failure when it cannot, and serves from a thread of its own.
    Listener(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
             LatestView latest, std::string version, SdOptions sd, ServerLimits limits);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const { return mAcceptor.local_endpoint().port(); }

    std::shared_ptr<const PublishedView> Latest() const { return mLatest(); }
    const ServerLimits& Limits() const { return mLimits; }
    const std::string& Version() const { return mVersion; }
    const SdOptions& Sd() const { return mSd; }
    const HostCheck& Hosts() const { return mHostCheck; }
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> streams{0};
    SourceCounts sources;  // before mContext: the connections that it destroys count themselves out

    // One line on standard error for a connection (or stream) that an exception closed, out of
    // memory most likely: the server goes on with the others.
    static void Dropped(const std::exception& error) noexcept;

private:
    void Accept();
    void Admit(tcp::socket socket);
    void Run();

    net::io_context mContext{1};
    LatestView mLatest;
    std::string mVersion;
    SdOptions mSd;
    ServerLimits mLimits;
    tcp::acceptor mAcceptor;
    net::steady_timer mAcceptBackoff;
    HostCheck mHostCheck;
    std::thread mThread;
};

}  // namespace tintcheck::tool
