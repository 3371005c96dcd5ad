// The live event stream /events: the current snapshot at once, then each new version as it comes.
#pragma once

#include "serve/http_response.h"

#include "serve/forwarded_for.h"

namespace tintcheck::tool {

class HttpServer;

// Takes over a connection from `source` whose request was GET /events, and streams to it until
// it closes.
void StartEventStream(beast::tcp_stream stream, const Source& source, HttpServer& server);

}  // namespace tintcheck::tool
