// The read-only HTTP server of `tintcheck serve`: the page, /members.json, /metrics, /healthz
// and the live event stream /events. It runs in a thread of its own and reads only the latest
// published snapshot of the group: no request can make it send anything on the discovery group.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "group_view.h"

namespace tintcheck::tool {

// A snapshot as the server reads it, with the JSON rendered once for every reader: every
// /events stream sends the one event, held while it writes, and copies nothing.
struct PublishedView {
    GroupSnapshot snapshot;
    std::string membersJson;
    std::string event;  // the members event of /events, ready to send

    PublishedView(GroupSnapshot from);
};

struct ServerLimits {
    std::size_t eventStreams = 64;   // live /events streams; one more gets 503
    std::size_t connections = 256;   // open connections, streams included
    std::size_t headerBytes = 8192;  // request line and headers; more gets 431
    std::size_t bodyBytes = 1024;    // a GET has no body to speak of; more gets 413
    int idleSeconds = 10;            // to send a whole request, or to take an event
    // A stream whose unsent bytes (the server's and the kernel's) stay above this for
    // idleSeconds is dropped: its reader takes nothing.
    std::size_t backloggedBytes = 1024;
};

class ObserverServer {
public:
    using Latest = std::function<std::shared_ptr<const PublishedView>()>;

    // Listens on `address`:`port` at once (raising Failure when it cannot) and serves from a
    // thread of its own until destroyed; a request whose Host is neither the address,
    // localhost nor one of `hostNames` gets 421.
    ObserverServer(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
                   Latest latest, std::string version, ServerLimits limits = {});
    ~ObserverServer();
    ObserverServer(const ObserverServer&) = delete;
    ObserverServer& operator=(const ObserverServer&) = delete;

    // The port it listens on (the system's choice when 0 was asked for).
    std::uint16_t Port() const noexcept;

    class Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace tintcheck::tool
