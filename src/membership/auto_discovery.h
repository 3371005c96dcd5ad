// A group with members, on top of the group endpoint. Members announce themselves when they
// register and when asked for the member list, and announce their departure when they
// unregister; three reserved command codes carry these announcements, and every other message
// reaches the application unchanged.
//
// The contract, beyond the endpoint's (easy_udp_socket.h):
// - Events run on the event loop's thread, inside DoEvents or Poll: MemberJoined once for each
//   announcement heard (the member's own included, when multicast loopback is on), MemberLeft
//   for each departure, ReceivedMessage for every other message.
// - Register, Unregister and UpdateMemberList do nothing while the endpoint is not bound; a
//   join or leave that the system refuses raises Error and fails the socket, as in the endpoint.
// - The member list is shared, not copied, and may hold an address more than once; it is
//   bounded (the oldest goes first).
// - Destroying the object unregisters from the group registered last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "membership/reply_limiter.h"
#include "membership/wire.h"
#include "messaging/easy_udp_socket.h"
#include "platform/text_list.h"

namespace tintcheck {

class AutoDiscovery : public EasyUDPSocket {
public:
    // Announcements can be forged, and one datagram carries 8,188 of them, so the member list is
    // bounded: beyond this many entries the oldest goes. A segment whose members all answer a
    // list request without loss has a few hundred of them, so this leaves ample room for
    // members announced more than once, in 128 KiB at most.
    static constexpr std::size_t kMemberListLimit = 4096;

    AutoDiscovery();

    // Joins the group and announces this member to it. Does nothing until the endpoint is bound.
    void Register(const std::string& groupName) override;
    // Announces the departure (without hearing it itself) and leaves the group.
    void Unregister(const std::string& groupName) override;
    // Sends one message to the group registered last.
    using EasyUDPSocket::SendMessageToGroup;
    virtual void SendMessageToGroup(std::int32_t command, std::string_view data);
    // The member list itself, shared: a holder sees every later change.
    virtual Ref<TextList> GetMemberList();
    // Empties the member list at once and asks the group to announce itself again; the answers
    // refill it from the event loop.
    virtual void UpdateMemberList();

    // Unregisters from the group registered last, through Unregister as this object's class has it.
    void Destructor() override;

protected:
    // Events; each does nothing unless a subclass handles it. ReceivedMessage is this class's
    // own: it carries application messages only.
    virtual void Event_MemberJoined(const std::string& member) { static_cast<void>(member); }
    virtual void Event_MemberLeft(const std::string& member) { static_cast<void>(member); }

    // Answers the member whose message is being handled (from an event above), on the group's
    // port, unless the reply limit for it is reached: a reply that a datagram provoked may be
    // aimed at a victim by a forged sender. Answers to list requests go this way; a subclass that
    // answers the network (a greeting) should too. Does nothing outside an event.
    void ReplyToSender(std::int32_t command, std::string_view data);
    // Whether a reply to `address` (a member as the events name it, on the group's port) may go
    // now, for a subclass that sends its reply itself; counts it as sent when it may.
    bool MayReplyTo(const std::string& address);

private:
    // Takes the endpoint's ReceivedMessage for the membership reaction.
    void RaiseReceivedMessage(Ipv4Endpoint replyTo, const std::string& from, std::int32_t command,
                              const std::string& data) final;

    std::string mGroupName;
    Ref<TextList> mMembers;
    ReplyLimiter mReplies;
    std::optional<Ipv4Endpoint> mSender;  // of the message being handled
};

}  // namespace tintcheck
