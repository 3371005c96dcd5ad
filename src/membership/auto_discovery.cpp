/*
 * Sits between EasyUDPSocket's delivery and the subclass events. RaiseReceivedMessage sorts each
 * message by its command into list answers, member-list entries and events, and it keeps the
 * message's sender so that ReplyToSender can answer through the per-destination limiter. Register,
 * Unregister and UpdateMemberList each check the bound state first. The group name that Register
 * keeps is the one used by SendMessageToGroup(command, data), UpdateMemberList and Destructor.
 */
#include "membership/auto_discovery.h"

#include <utility>

namespace tintcheck {

AutoDiscovery::AutoDiscovery() : mMembers(New<TextList>()) {}

void AutoDiscovery::RaiseReceivedMessage(Ipv4Endpoint replyTo, const std::string& from, std::int32_t command,
                                         const std::string& data) {
    // A handler may run the event loop and so handle another message meanwhile: the sender in
    // hand is restored however the handler ends.
    struct InHand {
        std::optional<Ipv4Endpoint>& sender;
        std::optional<Ipv4Endpoint> before;
        ~InHand() { sender = before; }
    } inHand{mSender, std::exchange(mSender, replyTo)};
    switch (command) {
        case kMemberListRequest:
            // A list request is answered with a join announcement to the asker alone, not to the
            // whole group.
            ReplyToSender(kMemberJoin, {});
            break;
        case kMemberJoin:
            // Addresses are never compared: a member announced twice stands twice.
            mMembers->Append(from);
            // Removes the oldest entry as soon as the count passes kMemberListLimit, so the list
            // never holds more than that many entries.
            if (mMembers->Count() > kMemberListLimit) mMembers->RemoveFirst();
            Event_MemberJoined(from);
            break;
        case kMemberLeave:
            Event_MemberLeft(from);
            break;
        default:
            Event_ReceivedMessage(from, command, data);
    }
}

void AutoDiscovery::ReplyToSender(std::int32_t command, std::string_view data) {
    if (mSender && mReplies.Allow(*mSender)) SendMessageTo(*mSender, command, data);
}

bool AutoDiscovery::MayReplyTo(const std::string& address) {
    const auto to = ParseEndpoint(address, static_cast<std::uint16_t>(Port()));
    return to && mReplies.Allow(*to);
}

void AutoDiscovery::Register(const std::string& groupName) {
    if (!IsConnected()) return;
    mGroupName = groupName;
    EasyUDPSocket::Register(groupName);
    // The announcement goes through the endpoint's send, which does nothing once a refused join
    // has failed the socket.
    SendMessageToGroup(groupName, kMemberJoin, {});
}

void AutoDiscovery::Unregister(const std::string& groupName) {
    if (!IsConnected()) return;
    const bool sendToSelf = SendToSelf();
    SetSendToSelf(false);  // the member does not hear its own departure
    SendMessageToGroup(groupName, kMemberLeave, {});
    // The earlier loopback setting is restored right after the leave message, so only this one
    // send skips the member itself.
    SetSendToSelf(sendToSelf);
    EasyUDPSocket::Unregister(groupName);
}

void AutoDiscovery::SendMessageToGroup(std::int32_t command, std::string_view data) {
    EasyUDPSocket::SendMessageToGroup(mGroupName, command, data);
}

Ref<TextList> AutoDiscovery::GetMemberList() { return mMembers; }

void AutoDiscovery::UpdateMemberList() {
    if (!IsConnected()) return;
    // The list stays empty from here until the group's answers arrive through the event loop.
    mMembers->RemoveAll();
    SendMessageToGroup(mGroupName, kMemberListRequest, {});
}

void AutoDiscovery::Destructor() { Unregister(mGroupName); }

}  // namespace tintcheck
