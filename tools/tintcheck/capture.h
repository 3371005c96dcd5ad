// Capture mode: on a machine where the agent holds the group's port, the client reads the
// group's traffic from a packet capture instead of its own socket. Linux only, and only with
// CAP_NET_RAW; elsewhere opening it fails with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/system_handles.h"

namespace tintcheck::tool {

// One UDP datagram that this machine received on the captured port.
struct CapturedDatagram {
    std::string source;  // dotted-decimal
    std::int32_t sourcePort;
    std::uint32_t destination;  // host byte order
    std::string payload;
};

class GroupCapture {
public:
    virtual ~GroupCapture() = default;

    // The handle to wait on: readable when captured datagrams wait.
    virtual SocketHandle Handle() const = 0;
    // Takes the captured datagrams waiting now, at most `most` of them, without blocking.
    virtual std::vector<CapturedDatagram> TakeWaiting(std::size_t most) = 0;
};

// Captures the IPv4 UDP datagrams that reach this machine on `port`, on every interface, as it
// receives them (not those it sends), with a receive buffer of `receiveBuffer` bytes. On failure
// returns null and puts the reason in `error`; `notPermitted` is set when only the capability is
// missing.
std::unique_ptr<GroupCapture> OpenGroupCapture(std::uint16_t port, int receiveBuffer, std::string& error,
                                               bool& notPermitted);

}  // namespace tintcheck::tool
