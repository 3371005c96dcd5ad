// What the observer's server lets each client hold, in time and bytes.
#pragma once

#include <cstddef>

namespace tintcheck::tool {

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

}  // namespace tintcheck::tool
