/*
 * Turns NotRegular's verdict into errors: a usage error when the run starts, an output error at
 * replacement time.
 */
#include "os/file_replacement.h"

#include "shared/errors.h"

namespace tintcheck::tool {

void CheckReplaceable(const std::string& path) {
    // Empty means the path is missing or already a regular file, so either case lets the run go
    // on.
    const std::string what = NotRegular(path);
    if (!what.empty()) throw UsageError{"--output: " + path + " is " + what + ", not a regular file; it is left as it is"};
}

void CheckStillReplaceable(const std::string& path) {
    if (const std::string what = NotRegular(path); !what.empty()) {
        throw OutputError{"cannot replace " + path + ": it is now " + what + ", not a regular file"};
    }
}

}  // namespace tintcheck::tool
