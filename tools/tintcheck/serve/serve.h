// `tintcheck serve`, as its options leave it. Returns the process's exit status, and raises a
// failure of shared/errors.h for main to report in one line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/sd_targets.h"
#include "shared/session.h"

namespace tintcheck::tool {

struct ServeOptions {
    std::string address;  // of the HTTP server, from --listen
    std::uint16_t port = 0;
    std::chrono::seconds every{10};
    std::vector<std::string> hostNames;         // answered in Host besides the address and localhost
    SdOptions sd;                               // what /sd lists
    std::vector<std::uint32_t> trustedProxies;  // --trusted-proxy, host byte order
};

int Serve(const Common& common, const ServeOptions& options, const std::atomic<bool>& stop);

}  // namespace tintcheck::tool
