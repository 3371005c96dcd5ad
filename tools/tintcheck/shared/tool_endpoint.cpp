/*
 * Implements the client's endpoint. Aim records the group's address and port, and both sends go to
 * that port: a readable address is used directly, anything else as a host name. Captured datagrams
 * join the normal receive queue through Arrive. Events go to the onMessage and onMalformed
 * callbacks when they are set, and errors keep only the first code.
 */
#include "shared/tool_endpoint.h"

#include "messaging/group_address.h"
#include "platform/ipv4_text.h"

namespace tintcheck::tool {

void ToolEndpoint::Aim(const std::string& groupName, std::int32_t port) {
    mGroupAddress = HashGroupNameToIP(groupName);
    mPort = port;
}

void ToolEndpoint::SendToGroup(std::int32_t command, std::string_view data) {
    SendToMember(mGroupAddress, command, data);
}

void ToolEndpoint::SendToMember(const std::string& address, std::int32_t command, std::string_view data) {
    // The group's port, from any local port, the system's choice included.
    const auto port = static_cast<std::uint16_t>(mPort);
    if (const auto to = ParseEndpoint(address, port)) return SendMessageTo(*to, command, data);
    SendMessageToIndividual(address + ":" + std::to_string(port), command, data);  // a host name
}

void ToolEndpoint::Arrive(CapturedDatagram datagram) {
    // A source that is not dotted decimal becomes address 0, the same as the unspecified address.
    const Ipv4Endpoint from{ParseDottedDecimal(datagram.source).value_or(0), static_cast<std::uint16_t>(datagram.sourcePort)};
    QueueDatagram(from, std::move(datagram.payload));
}

void ToolEndpoint::RaiseReceivedMessage(Ipv4Endpoint replyTo, const std::string& from, std::int32_t command,
                                        const std::string& data) {
    // Returning here keeps such a datagram from reaching onMessage.
    if (replyTo.address == 0) return;
    Event_ReceivedMessage(from, command, data);
}

void ToolEndpoint::Event_ReceivedMessage(const std::string& from, std::int32_t command, const std::string& data) {
    if (onMessage) onMessage(from, command, data);
}

void ToolEndpoint::Event_MalformedPacket(const std::string&) {
    if (onMalformed) onMalformed();
}

void ToolEndpoint::Event_Error(std::int32_t errorCode) {
    // Later errors leave the first one in place, so CheckEveryOperation names the first failure,
    // even one from a single send.
    if (firstError == 0) firstError = errorCode;
}

}  // namespace tintcheck::tool
