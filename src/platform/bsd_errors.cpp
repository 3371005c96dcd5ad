/*
 * Turns system failures, already given in the BSD numbering, into the socket's own codes and into
 * words for a person. Four constant tables, each expanded from an X-macro list, drive it: kKinds
 * folds some BSD numbers into socket codes, kWords holds the text for chosen codes, kNames gives
 * each BSD number its symbolic name, and kFailuresOfOneSend lists send failures that leave the
 * socket usable. Every lookup is a linear scan of a short table, so the first matching row wins.
 */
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

// Send failures that concern one destination or a passing condition. EINVAL is a refused
// destination (a blackhole or prohibit route answers so). Only what proves the descriptor
// broken (EBADF, ENOTSOCK, EFAULT) and a datagram too large (EMSGSIZE) fail the socket.
#define TINTCHECK_FAILURES_OF_ONE_SEND(XX)                                                    \
    XX(ENETUNREACH) XX(EHOSTUNREACH) XX(ENETDOWN) XX(EHOSTDOWN) XX(ECONNREFUSED)              \
    XX(EPERM) XX(EACCES) XX(ENOBUFS) XX(ENOMEM) XX(EWOULDBLOCK) XX(EINVAL) XX(EDESTADDRREQ)

// EWOULDBLOCK and EAGAIN share 35, so a send failing with EAGAIN also counts as a failure of one
// send.
constexpr std::int32_t kFailuresOfOneSend[] = {
#define TINTCHECK_ONE_SEND_ROW(name) kBsd_##name,
    TINTCHECK_FAILURES_OF_ONE_SEND(TINTCHECK_ONE_SEND_ROW)
#undef TINTCHECK_ONE_SEND_ROW
};

// What the codes that a socket meets mean, in words; others are named by their system error.
#define TINTCHECK_SOCKET_ERROR_WORDS(XX)                                                      \
    XX(kCannotCreateSocket, "the system's network stack cannot be used")                      \
    XX(kConnectionLost, "the connection was aborted")                                          \
    XX(kNetworkUnreachable, "the network is unreachable")                                      \
    XX(kAddressInUse, "the port is held by another program")                                   \
    XX(kNotConnected, "the socket is not bound")                                               \
    XX(kAccessDenied, "access was refused, or the address is not available")                   \
    XX(kOutOfResources, "the system is out of buffer space or descriptors")                    \
    XX(kBsd_ENODEV, "no network interface for multicast (is there a multicast route?)")        \
    XX(kBsd_EMSGSIZE, "the datagram is too large")                                             \
    XX(kBsd_EINVAL, "an argument was refused")                                                 \
    XX(kBsd_EHOSTUNREACH, "the host is unreachable or its name does not resolve")             \
    XX(kBsd_ENETDOWN, "the network is down")

struct Words {
    std::int32_t code;
    const char* words;
};

// Socket codes (100 and up) and a few BSD numbers (all below 100) share this table, so a code
// matches at most one row.
constexpr Words kWords[] = {
#define TINTCHECK_WORDS_ROW(code, words) {code, words},
    TINTCHECK_SOCKET_ERROR_WORDS(TINTCHECK_WORDS_ROW)
#undef TINTCHECK_WORDS_ROW
};

struct Name {
    std::int32_t bsd;
    const char* name;
};

// One row per name, so the numbers with two names (35 and 45) appear twice, and the first row,
// EAGAIN or EOPNOTSUPP, is the name DescribeSocketError reports.
constexpr Name kNames[] = {
#define TINTCHECK_NAME_ROW(name, number) {number, #name},
    TINTCHECK_BSD_ERRORS(TINTCHECK_NAME_ROW)
#undef TINTCHECK_NAME_ROW
};

struct Kind {
    std::int32_t bsd;
    std::int32_t code;
};

// Several BSD numbers fold into one kind; ECONNABORTED (53) and EPIPE (32) both become
// kConnectionLost (102).
constexpr Kind kKinds[] = {
#define TINTCHECK_KIND_ROW(name, code) {kBsd_##name, code},
    TINTCHECK_SOCKET_ERROR_KINDS(TINTCHECK_KIND_ROW)
#undef TINTCHECK_KIND_ROW
};
}  // namespace

// Tries the words first, then the BSD name, then the bare number: 105 gives "the port is held by
// another program (socket error 105)", 54 gives "system error ECONNRESET (socket error 54)", and
// 1003 gives "system error (socket error 1003)".
std::string DescribeSocketError(std::int32_t code) {
    const std::string number = "(socket error " + std::to_string(code) + ")";
    for (const Words& row : kWords) {
        // The parentheses build a std::string first, because row.words plus a string literal would
        // add two pointers and not compile.
        if (row.code == code) return row.words + (" " + number);
    }
    for (const Name& row : kNames) {
        if (row.bsd == code) return std::string("system error ") + row.name + " " + number;
    }
    return "system error " + number;
}

bool IsFailureOfOneSend(std::int32_t bsdError) noexcept {
    for (const std::int32_t failure : kFailuresOfOneSend) {
        if (failure == bsdError) return true;
    }
    return false;
}

// A number with no kind passes through unchanged, so ECONNRESET stays 54; every socket code starts
// at 100, above each listed BSD number.
std::int32_t SocketErrorFromBsd(std::int32_t bsdError) noexcept {
    for (const Kind& kind : kKinds) {
        if (kind.bsd == bsdError) return kind.code;
    }
    return bsdError;
}

}  // namespace tintcheck
