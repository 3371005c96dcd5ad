// `tintcheck send`, as its options leave it. Returns the process's exit status, and raises a
// failure of shared/errors.h for main to report in one line.
#pragma once

#include <cstdint>
#include <string>

#include "shared/session.h"

namespace tintcheck::tool {

int Send(const Common& common, const std::string& to, std::int32_t command, const std::string& data);

}  // namespace tintcheck::tool
