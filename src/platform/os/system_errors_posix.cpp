// errno names the BSD errors under the same names, with numbers of its own.
#include <cerrno>

#include "platform/bsd_error_numbers.h"
#include "platform/os/system_errors.h"

namespace tintcheck::os {

namespace {

struct ErrnoRow {
    int system;
    std::int32_t bsd;
};

constexpr ErrnoRow kErrnoToBsd[] = {
#define TINTCHECK_ERRNO_ROW(name, number) {name, number},
    TINTCHECK_BSD_ERRORS(TINTCHECK_ERRNO_ROW)
#undef TINTCHECK_ERRNO_ROW
};

}  // namespace

std::int32_t BsdFromSystemError(int error) noexcept {
    for (const ErrnoRow& row : kErrnoToBsd) {
        if (row.system == error) return row.bsd;
    }
    return kUnmappedSystemErrorBase + error;
}

}  // namespace tintcheck::os
