// The client's endpoint on the group. It hears every message, membership commands included,
// and sends to the group's port whatever port it is bound to itself. It answers no list
// request: the client is not a member of the group, so it never lists itself or another client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "messaging/easy_udp_socket.h"
#include "os/capture.h"

namespace tintcheck::tool {

class ToolEndpoint : public EasyUDPSocket {
public:
    std::function<void(const std::string& from, std::int32_t command, const std::string& data)> onMessage;
    std::function<void()> onMalformed;
    // The first socket error, 0 while there was none.
    std::int32_t firstError = 0;

    // Where SendToGroup and SendToMember go: the group's address and port.
    void Aim(const std::string& groupName, std::int32_t port);
    void SendToGroup(std::int32_t command, std::string_view data);
    void SendToMember(const std::string& address, std::int32_t command, std::string_view data);

    // Hands a captured datagram to the receive path, as if this endpoint had received it; it is
    // parsed at the next Poll.
    void Arrive(CapturedDatagram datagram);

protected:
    void Event_ReceivedMessage(const std::string& from, std::int32_t command, const std::string& data) override;
    void Event_Error(std::int32_t errorCode) override;
    void Event_MalformedPacket(const std::string& from) override;

private:
    // Raises nothing from the unspecified address 0.0.0.0: it names no host, and no member has it.
    // A host's own multicast carries it when it leaves through an interface without an address of
    // its scope, such as loopback alone: the client would hear its own join and requests as a
    // member's.
    void RaiseReceivedMessage(Ipv4Endpoint replyTo, const std::string& from, std::int32_t command,
                              const std::string& data) override;

    std::string mGroupAddress;
    std::int32_t mPort = 0;
};

}  // namespace tintcheck::tool
