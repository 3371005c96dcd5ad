// One connection to the observer's server: requests read with bounded headers and body, each
// answered in turn.
#pragma once

#include "http_response.h"

namespace tintcheck::tool {

class Listener;

// Serves an accepted connection until it closes, or until it becomes an event stream.
void ServeConnection(tcp::socket socket, Listener& server);

}  // namespace tintcheck::tool
