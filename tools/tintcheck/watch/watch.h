// `tintcheck watch`, as its options leave it. Returns the process's exit status, and raises a
// failure of shared/errors.h for main to report in one line.
#pragma once

#include <atomic>

#include "shared/session.h"

namespace tintcheck::tool {

int Watch(const Common& common, bool json, const std::atomic<bool>& stop);

}  // namespace tintcheck::tool
