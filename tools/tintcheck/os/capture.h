// Capture mode: on a machine where the agent holds the group's port, the client reads the
// group's traffic from a packet capture instead of its own socket. Linux only, and only with
// CAP_NET_RAW; elsewhere opening it fails with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

#if defined(__linux__)
// The capture's two sieves, apart from its socket so that each of their checks can be shown on
// its own. The kernel filter, put on `socket` (any socket: the system runs it on every datagram
// that arrives there); 0, or the system's error number. And the reader, which takes what the
// filter let through: an IPv4 packet, and how its frame came (`frameType`, a PACKET_ type of
// <linux/if_packet.h>). It takes the UDP datagram to `port` that the host's IP stack would take,
// and refuses anything else, whether the filter saw it first or not.
int AttachCaptureFilter(int socket, std::uint16_t port);
std::optional<CapturedDatagram> ReadCapturedPacket(std::string_view packet, unsigned frameType, std::uint16_t port);
#endif

}  // namespace tintcheck::tool
