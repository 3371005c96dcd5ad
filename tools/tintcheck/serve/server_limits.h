// What the observer's server lets each client hold, in time and bytes.
#pragma once

#include <cstddef>

namespace tintcheck::tool {

struct ServerLimits {
    std::size_t eventStreams = 64;   // live /events streams; one more gets 503
    std::size_t connections = 256;   // open connections, streams included
    // Open connections from one source address: a quarter of them, so that one client holding
    // idle sockets cannot lock the others out.
    std::size_t connectionsPerSource = 64;
    std::size_t headerBytes = 8192;  // request line and headers; more gets 431
    std::size_t bodyBytes = 1024;    // a GET has no body to speak of; more gets 413
    // To send a whole request; and a stream whose bytes wait to be sent (the server's, and the
    // kernel's not yet on the wire) without any of them going out for this long is dropped: its
    // reader takes nothing. Bytes sent and not yet acknowledged are no sign of that: a far
    // reader holds many of them.
    int idleSeconds = 10;
};

}  // namespace tintcheck::tool
