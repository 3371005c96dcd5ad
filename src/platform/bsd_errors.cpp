#include "platform/bsd_errors.h"

namespace tintcheck {

namespace {
// Failures that the socket reports by kind rather than by system number.
#define TINTCHECK_SOCKET_ERROR_KINDS(XX)                                                      \
    XX(ECONNABORTED, kConnectionLost) XX(EPIPE, kConnectionLost)                              \
    XX(ENETUNREACH, kNetworkUnreachable) XX(ENOTCONN, kNetworkUnreachable)                    \
    XX(ETIMEDOUT, kNetworkUnreachable) XX(ECONNREFUSED, kNetworkUnreachable)                  \
    XX(EADDRINUSE, kAddressInUse)                                                             \
    XX(EACCES, kAccessDenied) XX(EADDRNOTAVAIL, kAccessDenied) XX(EPERM, kAccessDenied)       \
    XX(ENOBUFS, kOutOfResources) XX(ENOMEM, kOutOfResources) XX(ENFILE, kOutOfResources)

// Send failures that concern one destination or a passing condition. A datagram too large
// (EMSGSIZE) or a broken socket (EBADF, EINVAL, ...) stays a failure of the socket.
#define TINTCHECK_FAILURES_OF_ONE_SEND(XX)                                                    \
    XX(ENETUNREACH) XX(EHOSTUNREACH) XX(ENETDOWN) XX(EHOSTDOWN) XX(ECONNREFUSED)              \
    XX(EPERM) XX(EACCES) XX(ENOBUFS) XX(ENOMEM) XX(EWOULDBLOCK)

constexpr std::int32_t kFailuresOfOneSend[] = {
#define TINTCHECK_ONE_SEND_ROW(name) kBsd_##name,
    TINTCHECK_FAILURES_OF_ONE_SEND(TINTCHECK_ONE_SEND_ROW)
#undef TINTCHECK_ONE_SEND_ROW
};

struct Kind {
    std::int32_t bsd;
    std::int32_t code;
};

constexpr Kind kKinds[] = {
#define TINTCHECK_KIND_ROW(name, code) {kBsd_##name, code},
    TINTCHECK_SOCKET_ERROR_KINDS(TINTCHECK_KIND_ROW)
#undef TINTCHECK_KIND_ROW
};
}  // namespace

bool IsFailureOfOneSend(std::int32_t bsdError) noexcept {
    for (const std::int32_t failure : kFailuresOfOneSend) {
        if (failure == bsdError) return true;
    }
    return false;
}

std::int32_t SocketErrorFromBsd(std::int32_t bsdError) noexcept {
    for (const Kind& kind : kKinds) {
        if (kind.bsd == bsdError) return kind.code;
    }
    return bsdError;
}

}  // namespace tintcheck
