// Windows reports failures in two numberings: Winsock's, the BSD numbers 10000 higher, and the
// system's own, which the IP Helper returns and which Winsock shares for a few of its errors
// (WSA_NOT_ENOUGH_MEMORY is ERROR_NOT_ENOUGH_MEMORY). The two never give one number two meanings.
#include <winsock2.h>

#include "platform/bsd_error_numbers.h"
#include "platform/os/system_errors.h"

namespace tintcheck::os {

namespace {

constexpr int kWinsockErrorBase = 10000;  // Winsock numbers the BSD errors 10000 higher

constexpr std::int32_t kBsdNumbers[] = {
#define TINTCHECK_BSD_NUMBER(name, number) number,
    TINTCHECK_BSD_ERRORS(TINTCHECK_BSD_NUMBER)
#undef TINTCHECK_BSD_NUMBER
};

bool IsBsdNumber(int number) {
    for (const std::int32_t bsd : kBsdNumbers) {
        if (bsd == number) return true;
    }
    return false;
}

struct SystemRow {
    int system;
    std::int32_t bsd;
};

// The system's own codes that name a BSD error.
constexpr SystemRow kSystemToBsd[] = {
    {WSA_NOT_ENOUGH_MEMORY, kBsd_ENOMEM},
    {WSA_INVALID_PARAMETER, kBsd_EINVAL},
    {WSA_INVALID_HANDLE, kBsd_EBADF},
    {ERROR_NOT_SUPPORTED, kBsd_EOPNOTSUPP},
};
static_assert(WSA_NOT_ENOUGH_MEMORY == ERROR_NOT_ENOUGH_MEMORY && WSA_INVALID_PARAMETER == ERROR_INVALID_PARAMETER &&
              WSA_INVALID_HANDLE == ERROR_INVALID_HANDLE);

}  // namespace

std::int32_t BsdFromSystemError(int error) noexcept {
    if (error > kWinsockErrorBase && IsBsdNumber(error - kWinsockErrorBase)) return error - kWinsockErrorBase;
    for (const SystemRow& row : kSystemToBsd) {
        if (row.system == error) return row.bsd;
    }
    return kUnmappedSystemErrorBase + error;
}

}  // namespace tintcheck::os
