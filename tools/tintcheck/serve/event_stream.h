// The live event stream /events: the current view at once, then each new version as it comes.
#pragma once

#include "http_response.h"

namespace tintcheck::tool {

class Listener;

// Takes over a connection whose request was GET /events, and streams to it until it closes.
void StartEventStream(beast::tcp_stream stream, Listener& server);

}  // namespace tintcheck::tool
