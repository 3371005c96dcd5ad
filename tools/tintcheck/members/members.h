// `tintcheck members`, as its options leave it. Returns the process's exit status, and raises a
// failure of shared/errors.h for main to report in one line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "shared/arguments.h"
#include "shared/sd_targets.h"
#include "shared/session.h"

namespace tintcheck::tool {

struct MembersOptions {
    std::chrono::milliseconds wait{2500};
    std::optional<std::size_t> expect;
    MembersFormat format = MembersFormat::Text;
    SdOptions sd;             // the targets of --format file-sd
    std::string output;       // a file to replace at once, for file-sd and ansible; standard output when empty
    bool allowEmpty = false;  // an answer of no member may replace a file that lists some
};

int Members(const Common& common, const MembersOptions& options, const std::atomic<bool>& stop);

}  // namespace tintcheck::tool
