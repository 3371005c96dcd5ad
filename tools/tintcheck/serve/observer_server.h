// The read-only HTTP server of `tintcheck serve`: the page, /members.json, /metrics, /healthz
// and the live event stream /events. It runs in a thread of its own and reads only the latest
// published snapshot of the group: no request can make it send anything on the discovery group.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "published_view.h"
#include "sd_targets.h"
#include "server_limits.h"

namespace tintcheck::tool {

class Listener;

class ObserverServer {
public:
    using Latest = std::function<std::shared_ptr<const PublishedView>()>;

    // Listens on `address`:`port` at once (raising Failure when it cannot) and serves from a
    // thread of its own until destroyed; a request whose Host is neither the address,
    // localhost nor one of `hostNames` gets 421. /sd lists targets as `sd` says.
    ObserverServer(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
                   Latest latest, std::string version, SdOptions sd = {}, ServerLimits limits = {});
    ~ObserverServer();
    ObserverServer(const ObserverServer&) = delete;
    ObserverServer& operator=(const ObserverServer&) = delete;

    // The port it listens on (the system's choice when 0 was asked for).
    std::uint16_t Port() const noexcept;

private:
    std::unique_ptr<Listener> mListener;
};

}  // namespace tintcheck::tool
