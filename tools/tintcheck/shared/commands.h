// The client's subcommands. Each returns the process's exit status, and raises one of the
// failures of shared/errors.h for main to report in one line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/arguments.h"
#include "shared/errors.h"
#include "shared/sd_targets.h"
#include "shared/session.h"

namespace tintcheck::tool {

struct MembersOptions {
    std::chrono::milliseconds wait{2500};
    std::optional<std::size_t> expect;
    MembersFormat format = MembersFormat::Text;
    SdOptions sd;        // the targets of --format file-sd
    std::string output;  // a file to replace at once, for file-sd and ansible; standard output when empty
    bool allowEmpty = false;  // an answer of no member may replace a file that lists some
};

struct ServeOptions {
    std::string address;  // of the HTTP server, from --listen
    std::uint16_t port = 0;
    std::chrono::seconds every{10};
    std::vector<std::string> hostNames;  // answered in Host besides the address and localhost
    SdOptions sd;                        // what /sd lists
    std::vector<std::uint32_t> trustedProxies;  // --trusted-proxy, host byte order
};

int Members(const Common& common, const MembersOptions& options, const std::atomic<bool>& stop);
int Serve(const Common& common, const ServeOptions& options, const std::atomic<bool>& stop);
int Watch(const Common& common, bool json, const std::atomic<bool>& stop);
int Send(const Common& common, const std::string& to, std::int32_t command, const std::string& data);

}  // namespace tintcheck::tool
