// One connection to the observer's server: requests read with bounded headers and body, each
// answered in turn.
#pragma once

#include "http_response.h"

#include <cstdint>

namespace tintcheck::tool {

class HttpServer;

// Serves an accepted connection from `source` (an IPv4 address) until it closes, or until it
// becomes an event stream.
void ServeConnection(tcp::socket socket, std::uint32_t source, HttpServer& server);

}  // namespace tintcheck::tool
