// The observer's HTTP server is built for Linux, where a management host runs it.
#include "serve/serve.h"

namespace tintcheck::tool {

int Serve(const Common&, const ServeOptions&, const std::atomic<bool>&) {
    throw CommandFailure{"serve runs on Linux only; run it on a Linux machine of the segment"};
}

}  // namespace tintcheck::tool
