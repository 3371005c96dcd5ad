// Socket error codes. The platform reports a system failure in the BSD numbering, whatever
// numbering the operating system itself uses, and folds a few kinds of failure into the
// socket's own codes 100 to 108.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bsd_error_numbers.h"

namespace tintcheck {

// The socket's own codes, stored in LastErrorCode.
enum SocketErrorCode : std::int32_t {
    kNoSocketError = 0,
    kCannotCreateSocket = 100,
    kConnectionLost = 102,
    kNetworkUnreachable = 103,
    kAddressInUse = 105,
    kNotConnected = 106,
    kAccessDenied = 107,
    kOutOfResources = 108,
};

// The LastErrorCode for a system failure given in the BSD numbering.
std::int32_t SocketErrorFromBsd(std::int32_t bsdError) noexcept;

// LastErrorCode in words, for a person: what went wrong, then the code, as in
// "the port is held by another program (socket error 105)".
std::string DescribeSocketError(std::int32_t code);

// Whether a send that failed with `bsdError` failed for its destination or for a condition that
// passes, so that the socket itself can go on: no route or a blackhole route, a host or network
// unreachable or down, a refusal by a local firewall, no buffer space, a send that would block. A name that does not resolve is reported as
// EHOSTUNREACH and is one of these too.
bool IsFailureOfOneSend(std::int32_t bsdError) noexcept;

}  // namespace tintcheck
