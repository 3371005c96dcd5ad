// The platform's IPv4 datagram socket with multicast: binding, loopback and time-to-live,
// group membership on one interface, sending one datagram, and a queue of received datagrams.
// Failures never raise exceptions: they set LastErrorCode, raise Error and leave the socket
// unconnected.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datagram.h"
#include "platform/ipv4_endpoint.h"
#include "platform/route_interface.h"
#include "platform/socket_core.h"

namespace tintcheck {

class UDPSocket : public SocketCore {
public:
    // Opens an IPv4 datagram socket bound to all local addresses (or to NetworkInterface) on
    // Port, without address reuse and with broadcast allowed.
    void Connect() override;
    // Closes the socket; the system ends its memberships with it.
    void Close() override;
    void Purge() override { mQueue.clear(); }

    bool SendToSelf() const noexcept { return mSendToSelf; }
    // Multicast loopback: whether the socket receives the multicast datagrams that it sends.
    void SetSendToSelf(bool sendToSelf);
    std::int32_t RouterHops() const noexcept { return mRouterHops; }
    // Time-to-live of every datagram sent, unicast and multicast.
    void SetRouterHops(std::int32_t hops);

    // The local IPv4 address to bind and join on; empty for all addresses and the system's
    // default multicast interface. Takes effect at the next Connect or join.
    const std::string& NetworkInterface() const noexcept { return mNetworkInterface; }
    void SetNetworkInterface(std::string address) { mNetworkInterface = std::move(address); }

    // Asks for a receive buffer of `bytes`, which holds what arrives between polls: now when
    // bound, and at every Connect. 0, the default, leaves the system's own size. The system may
    // give less; ReceiveBufferSize tells what it gave (0 while not bound or not asked).
    void SetReceiveBufferSize(std::int32_t bytes);
    std::int32_t ReceiveBufferSize() const noexcept { return mGrantedReceiveBuffer; }
    // The system setting that caps what a process without privilege gets ("net.core.rmem_max" on
    // Linux); empty where none does.
    static std::string_view ReceiveBufferCap() noexcept;

    // Blocks until a datagram waits to be polled or `milliseconds` have passed; true when one
    // waits. Only a program that polls faster than the event loop needs it.
    bool WaitForDatagram(std::int32_t milliseconds);

    // Without a NetworkInterface, a join is made where the group routes now, on that interface by
    // its index, and the socket remembers where: so the membership can be told where it is and
    // follow the route later. Where the route cannot be looked up, the system places it.
    // Joining a group that this socket has joined already succeeds at once: the system would
    // refuse a second membership. One leave ends the membership however often it was joined.
    virtual bool JoinMulticastGroup(const std::string& address);
    virtual void LeaveMulticastGroup(const std::string& address);

    // Where the socket holds the membership of the group at `address` that was joined without a
    // NetworkInterface: the route it was joined along (an index of 0 where that is unknown), or
    // nil when it holds none.
    const RouteInterface* MembershipRoute(const std::string& address) const;

    // What HoldMembership did.
    enum class MembershipMove {
        NotJoined,     // the socket holds no membership of the group that it placed by the route
        AlreadyThere,  // it is held on that interface already
        Moved,         // joined there, and dropped wherever else it was
        Renewed,       // dropped and joined again on the same interface, made anew meanwhile
        Refused,       // the system refused the join there; the membership stays where it was
    };
    // Holds the membership of the group at `address`, joined without a NetworkInterface, on the
    // interface that `route` names, which the group routes through now: the route may have
    // moved, or that interface may be gone. Joins there first, then drops the old membership, so
    // that memberships never pile up. `renew`: the interface that holds it may have been made
    // anew under the same index (deleted and added again, moved to another namespace and back,
    // its IPv4 side rebuilt), which leaves the socket's membership there stale: it is dropped and
    // joined again. A refused join is no failure of the socket: it leaves `refusal` with the code
    // and the membership where it was.
    MembershipMove HoldMembership(const std::string& address, const RouteInterface& route, bool renew,
                                  std::int32_t& refusal);

    // Sends `data` as one datagram, within the call, to `address` (dotted-decimal or a host
    // name) on Port, or to the port after the colon of a "host:port" address.
    virtual void Write(const std::string& address, std::string_view data);
    // Sends the datagram's Data to its Address and Port.
    virtual void Write(const Datagram& datagram);
    // Takes the oldest received datagram, its sender as text; nil when none is queued.
    virtual Ref<Datagram> Read(TextEncoding encoding = TextEncoding::None);

    std::int32_t PacketsAvailable() const noexcept { return static_cast<std::int32_t>(mQueue.size()); }

protected:
    UDPSocket() = default;
    bool ReceiveOnce(std::int32_t readAhead) override;

    // Queues a datagram as the system hands it over and marks DataAvailable for the next
    // notification. Every received datagram takes this way; tests and the fuzzer also use it to
    // drive the receive path without a network.
    void QueueDatagram(Ipv4Endpoint from, std::string data);

    struct QueuedDatagram {
        Ipv4Endpoint from;
        std::string data;
    };
    // Takes the oldest received datagram as the system gave it, its sender a value; false when
    // none is queued.
    bool TakeQueued(QueuedDatagram& oldest);

    // Sends `data` as one datagram, within the call, to `to`.
    void SendTo(Ipv4Endpoint to, std::string_view data);

private:
    bool ChangeMembership(bool join, const std::string& address);
    // A host name is resolved at each send; dotted-decimal text never comes this way.
    void SendToHost(const std::string& host, std::int32_t port, std::string_view data);
    // Opens a socket and binds it as Connect asks; returns the code of the failure, with
    // nothing left open, or 0.
    std::int32_t OpenBoundHandle(SocketHandle& handle);
    // Takes the failure path for an option that the system refused, unless the system lacks the
    // option, which does not matter.
    void ReportOptionFailure(std::int32_t bsdError);
    // Takes up to `count` datagrams in one system call and queues the first; the rest wait in
    // mTaken for the polls that follow.
    bool ReceiveBatch(std::int32_t count);
    bool QueueNextTaken();

    struct Membership {
        std::uint32_t group;
        std::uint32_t localInterface;  // as asked for; 0 where the route places it
        RouteInterface route;          // where it is held: route.index 0 where that is unknown
    };
    std::vector<Membership>::iterator FindMembership(std::uint32_t group, std::uint32_t localInterface);
    // Joins on the interface with `index`; a membership that the socket holds there already,
    // stale since the interface was made anew, is dropped and joined again.
    std::int32_t JoinOnInterface(std::uint32_t group, const RouteInterface& route);

    // Taken from the system in one batch and not yet queued: the socket's own until the polls
    // of that batch queue them, dropped with the handle they came from.
    struct TakenDatagram {
        Ipv4Endpoint from;
        std::string data;
    };

    std::deque<QueuedDatagram> mQueue;
    std::vector<TakenDatagram> mTaken;  // no room until a poll first reads ahead
    std::size_t mNextTaken = 0;
    std::unique_ptr<char[]> mReceiveSpace;  // made at the first receive
    std::vector<Membership> mMemberships;  // as the system holds them for the open socket
    bool mSendToSelf = true;
    std::int32_t mRouterHops = 1;
    std::string mNetworkInterface;
    std::int32_t mReceiveBuffer = 0;
    std::int32_t mGrantedReceiveBuffer = 0;
};

}  // namespace tintcheck
