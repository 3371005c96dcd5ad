// The client's subcommands. Each returns the process's exit status, and raises one of the
// failures of errors.h for main to report in one line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "session.h"

namespace tintcheck::tool {

struct MembersOptions {
    std::chrono::milliseconds wait{2500};
    std::optional<std::size_t> expect;
    bool json = false;
};

struct ServeOptions {
    std::string address;  // of the HTTP server, from --listen
    std::uint16_t port = 0;
    std::chrono::seconds every{10};
    std::vector<std::string> hostNames;  // answered in Host besides the address and localhost
};

int Members(const Common& common, const MembersOptions& options, const std::atomic<bool>& stop);
int Serve(const Common& common, const ServeOptions& options, const std::atomic<bool>& stop);
int Watch(const Common& common, bool json, const std::atomic<bool>& stop);
int Send(const Common& common, const std::string& to, std::int32_t command, const std::string& data);

}  // namespace tintcheck::tool
