// One connection to the observer's server: requests read with bounded headers and body, each
// answered in turn.
#pragma once

#include "serve/http_response.h"

#include "serve/forwarded_for.h"

namespace tintcheck::tool {

class HttpServer;

// Serves an accepted connection from `peer` until it closes, or until it becomes an event
// stream; it counts among its source's connections (behind a trusted proxy, once its request
// names the client).
void ServeConnection(tcp::socket socket, const Source& peer, HttpServer& server);

}  // namespace tintcheck::tool
