// The one translation of the system's error codes into the BSD numbering that every call of the
// OS side returns. One implementation per OS (system_errors_posix.cpp, system_errors_windows.cpp).
#pragma once

#include <cstdint>

namespace tintcheck::os {

// The BSD number of a system error code: errno on POSIX; on Windows a Winsock code or a code of
// the system's own, as the IP Helper returns. One with no BSD number is kUnmappedSystemErrorBase
// plus the code.
std::int32_t BsdFromSystemError(int systemError) noexcept;

}  // namespace tintcheck::os
