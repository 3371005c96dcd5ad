/*
 * Connect opens the handle, binds it, and only then applies the options that the setters keep in
 * fields, since each setter touches the system only while connected. Memberships are recorded in
 * mMemberships with the route they were joined along, so that a leave or HoldMembership can act on
 * that same interface later. Each send resolves its destination and hands one datagram to SendTo.
 * Each ReceiveOnce either serves one datagram left from an earlier batch, reads a new batch, or
 * reads a single datagram. Each of these reaches mQueue through QueueDatagram, and Read or
 * TakeQueued pop it from the front.
 */
#include "platform/udp_socket.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "platform/bsd_errors.h"
#include "platform/ipv4_text.h"
#include "platform/os/network_system.h"
#include "platform/os/socket_system.h"

namespace tintcheck {

namespace {
constexpr std::int32_t kLargestPort = 65535;

// Room for one batch, a slot of the largest datagram for each so that none is cut short:
// 64 x 64 KiB = 4 MiB of address space for each thread that reads ahead, made at its first batch
// and never filled in advance, so that only the pages that datagrams have reached become
// resident (one page per slot for small datagrams).
char* BatchSpace() {
    // Being thread_local, the region belongs to the polling thread and is shared by every socket
    // polled on it. That holds because ReceiveBatch copies each slot into mTaken before it
    // returns.
    thread_local const auto space = std::make_unique_for_overwrite<char[]>(os::kLargestBatch * os::kLargestDatagram);
    return space.get();
}

// This guards every cast of a port to std::uint16_t: without it, 70000 would wrap to 4464 and the
// datagram would go to the wrong port.
bool IsValidPort(std::int32_t port) { return port >= 0 && port <= kLargestPort; }

std::optional<std::int32_t> ParsePort(std::string_view text) {
    std::int32_t port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Empty text fails with an error, and trailing text such as "80x" leaves end short of the
    // text's end. "-1" and "65536" both parse, but IsValidPort rejects them.
    if (error != std::errc{} || end != text.data() + text.size() || !IsValidPort(port)) return std::nullopt;
    return port;
}
}  // namespace

void UDPSocket::Connect() {
    BeginConnect();
    // A failure to start networking is reported as one to create the socket.
    if (os::StartNetworking() != 0) return Fail(kCannotCreateSocket);
    SocketHandle handle = kNoSocket;
    if (const std::int32_t error = OpenBoundHandle(handle); error != 0) return Fail(error);
    // The handle must count as connected before the options below are applied, because each setter
    // skips the system while unconnected.
    BecomeConnected(handle);
    SetReceiveBufferSize(mReceiveBuffer);
    SetSendToSelf(mSendToSelf);
    // A refused loopback option takes the failure path and leaves the socket unconnected, so the
    // TTL is applied only if it got through.
    if (IsConnected()) SetRouterHops(mRouterHops);
}

std::int32_t UDPSocket::OpenBoundHandle(SocketHandle& handle) {
    if (os::OpenUdpSocket(handle) != 0) return kCannotCreateSocket;
    std::int32_t error = 0;
    std::uint32_t local = 0;
    // An empty interface binds to address 0, meaning all local addresses; text that is not
    // dotted-decimal is refused as an address not available.
    if (!mNetworkInterface.empty()) {
        if (const auto address = ParseDottedDecimal(mNetworkInterface)) {
            local = *address;
        } else {
            error = SocketErrorFromBsd(kBsd_EADDRNOTAVAIL);
        }
    }
    if (error == 0 && !IsValidPort(Port())) error = kBsd_EINVAL;
    if (error == 0) error = SocketErrorFromBsd(os::BindSocket(handle, {local, static_cast<std::uint16_t>(Port())}));
    if (error == 0) error = SocketErrorFromBsd(os::SetBroadcast(handle, true));
    // On any failure the half-made handle is closed, so the caller never keeps a handle that is
    // open but unbound.
    if (error != 0) {
        os::CloseSocket(handle);
        handle = kNoSocket;
    }
    return error;
}

void UDPSocket::Close() {
    // Leftovers of a batch and the record of memberships go with the handle. Queued datagrams stay
    // readable until Purge.
    mTaken.clear();
    mNextTaken = 0;
    mMemberships.clear();
    mGrantedReceiveBuffer = 0;
    SocketCore::Close();
}

void UDPSocket::SetReceiveBufferSize(std::int32_t bytes) {
    mReceiveBuffer = bytes;
    // The asked size stays in mReceiveBuffer even when unconnected, so Connect applies it again; 0
    // or less leaves the system's own size.
    if (!IsConnected() || bytes <= 0) return;
    // A buffer smaller than asked for is no failure: the socket works, it only holds less.
    int granted = 0;
    static_cast<void>(os::SetReceiveBufferSize(Handle(), bytes, granted));
    mGrantedReceiveBuffer = granted;
}

std::string_view UDPSocket::ReceiveBufferCap() noexcept { return os::kReceiveBufferCap; }

bool UDPSocket::WaitForDatagram(std::int32_t milliseconds) {
    if (!IsConnected()) return false;
    const SocketHandle handle = Handle();
    bool ready = false;
    // A failed wait reads as no datagram waiting.
    if (os::WaitReadable(&handle, 1, milliseconds, &ready) != 0) return false;
    return ready;
}

void UDPSocket::ReportOptionFailure(std::int32_t bsdError) {
    // ENOPROTOOPT means the system lacks the option and is ignored, while any other code fails the
    // socket.
    if (bsdError != 0 && bsdError != kBsd_ENOPROTOOPT) Fail(SocketErrorFromBsd(bsdError));
}

void UDPSocket::SetSendToSelf(bool sendToSelf) {
    mSendToSelf = sendToSelf;
    if (IsConnected()) ReportOptionFailure(os::SetMulticastLoop(Handle(), sendToSelf));
}

void UDPSocket::SetRouterHops(std::int32_t hops) {
    mRouterHops = hops;
    if (!IsConnected()) return;
    static_cast<void>(os::SetUnicastTtl(Handle(), hops));  // a refused unicast TTL is not a failure
    ReportOptionFailure(os::SetMulticastTtl(Handle(), hops));
}

bool UDPSocket::JoinMulticastGroup(const std::string& address) { return ChangeMembership(true, address); }

void UDPSocket::LeaveMulticastGroup(const std::string& address) { ChangeMembership(false, address); }

std::vector<UDPSocket::Membership>::iterator UDPSocket::FindMembership(std::uint32_t group,
                                                                     std::uint32_t localInterface) {
    return std::find_if(mMemberships.begin(), mMemberships.end(), [&](const Membership& held) {
        return held.group == group && held.localInterface == localInterface;
    });
}

bool UDPSocket::ChangeMembership(bool join, const std::string& address) {
    if (!IsConnected()) {
        Fail(kNotConnected);
        return false;
    }
    const auto group = ParseDottedDecimal(address);
    // A NetworkInterface that is not dotted-decimal yields no local address and ends the call with
    // EINVAL, just like a bad group.
    const auto local = mNetworkInterface.empty() ? std::optional<std::uint32_t>(0) : ParseDottedDecimal(mNetworkInterface);
    if (!group || !local) {
        Fail(kBsd_EINVAL);
        return false;
    }
    const auto held = FindMembership(*group, *local);
    // A repeated join returns at once, because the system would refuse a second membership of the
    // same group and interface.
    if (join && held != mMemberships.end()) return true;
    RouteInterface route;
    std::int32_t error = 0;
    // Only a join without an interface is placed by route. A leave of a membership with a known
    // route index drops it by that index, and every other case goes through the address-based
    // call.
    if (join && *local == 0 && os::LookUpRoute(*group, route) == 0) {
        error = JoinOnInterface(*group, route);
    } else if (!join && held != mMemberships.end() && held->route.index != 0) {
        error = os::ChangeMembershipOnInterface(Handle(), false, *group, held->route);
    } else {
        route = {};  // the system's choice, or the route that could not be looked up
        error = os::ChangeMembership(Handle(), join, *group, *local);
    }
    if (error != 0) {
        Fail(SocketErrorFromBsd(error));
        return false;
    }
    // A leave that the system accepted for a membership not recorded here succeeds and erases
    // nothing.
    if (join) {
        mMemberships.push_back({*group, *local, route});
    } else if (held != mMemberships.end()) {
        mMemberships.erase(held);
    }
    return true;
}

std::int32_t UDPSocket::JoinOnInterface(std::uint32_t group, const RouteInterface& route) {
    const std::int32_t error = os::ChangeMembershipOnInterface(Handle(), true, group, route);
    // Only EADDRINUSE, a stale membership, gets the retry. The leave's result is ignored, and the
    // second join's code is what the caller sees.
    if (error != kBsd_EADDRINUSE) return error;
    static_cast<void>(os::ChangeMembershipOnInterface(Handle(), false, group, route));
    return os::ChangeMembershipOnInterface(Handle(), true, group, route);
}

const RouteInterface* UDPSocket::MembershipRoute(const std::string& address) const {
    const auto group = ParseDottedDecimal(address);
    if (!group) return nullptr;
    const auto held = std::find_if(mMemberships.begin(), mMemberships.end(), [&](const Membership& membership) {
        // Only memberships joined without a NetworkInterface match, because only those are placed
        // by route.
        return membership.group == *group && membership.localInterface == 0;
    });
    return held == mMemberships.end() ? nullptr : &held->route;
}

UDPSocket::MembershipMove UDPSocket::HoldMembership(const std::string& address, const RouteInterface& route,
                                                    bool renew, std::int32_t& refusal) {
    refusal = 0;
    const auto group = ParseDottedDecimal(address);
    if (!IsConnected() || !group) return MembershipMove::NotJoined;
    const auto held = FindMembership(*group, 0);
    if (held == mMemberships.end()) return MembershipMove::NotJoined;
    const bool same = held->route.index == route.index;
    // At the same index with no renew, no system call is made, and only the stored route is
    // refreshed.
    if (same && !renew) {
        held->route = route;
        return MembershipMove::AlreadyThere;
    }
    // Made anew under the same index, the interface holds no membership, where the socket still
    // has one: the join finds that stale one (EADDRINUSE), drops it and joins afresh.
    if (const std::int32_t error = JoinOnInterface(*group, route); error != 0) {
        // The membership and its recorded route stay as they were.
        refusal = SocketErrorFromBsd(error);
        return MembershipMove::Refused;
    }
    // By index: the socket's membership outlives an interface that is gone, and is dropped so too.
    // One placed where the route was unknown cannot be found by index, and stays.
    if (!same && held->route.index != 0) {
        static_cast<void>(os::ChangeMembershipOnInterface(Handle(), false, *group, held->route));
    }
    held->route = route;
    return same ? MembershipMove::Renewed : MembershipMove::Moved;
}

void UDPSocket::Write(const std::string& address, std::string_view data) {
    if (!IsConnected()) return Fail(kNotConnected);
    if (IsValidPort(Port())) {
        // A destination that ParseEndpoint accepts with Port as the default port is sent without
        // any name lookup.
        if (const auto to = ParseEndpoint(address, static_cast<std::uint16_t>(Port()))) return SendTo(*to, data);
    }
    const auto colon = address.find(':');
    // Exactly one colon splits host and port, so "myhost:7000" sends to port 7000 of myhost. Text
    // with two or more colons goes to SendToHost whole, with Port.
    if (colon != std::string::npos && address.find(':', colon + 1) == std::string::npos) {
        const auto port = ParsePort(std::string_view(address).substr(colon + 1));
        if (!port) return Fail(kBsd_EINVAL);
        return SendToHost(address.substr(0, colon), *port, data);
    }
    SendToHost(address, Port(), data);
}

void UDPSocket::Write(const Datagram& datagram) {
    if (!IsConnected()) return Fail(kNotConnected);
    if (!IsValidPort(datagram.Port)) return Fail(kBsd_EINVAL);
    SendToHost(datagram.Address, datagram.Port, datagram.Data);
}

void UDPSocket::SendToHost(const std::string& host, std::int32_t port, std::string_view data) {
    std::uint32_t destination = 0;
    std::int32_t error = 0;
    if (const auto address = ParseDottedDecimal(host)) {
        destination = *address;
    } else {
        // Whether a lookup failure ends only this send or fails the whole socket is decided by
        // IsFailureOfOneSend, the same rule used for a failed send.
        error = os::ResolveHostName(host, destination);
    }
    if (error != 0) {
        return Fail(SocketErrorFromBsd(error),
                    IsFailureOfOneSend(error) ? FailureScope::OfOneSend : FailureScope::OfSocket);
    }
    SendTo({destination, static_cast<std::uint16_t>(port)}, data);
}

void UDPSocket::SendTo(Ipv4Endpoint to, std::string_view data) {
    if (const std::int32_t error = os::SendDatagram(Handle(), to, data); error != 0) {
        // One unreachable member must not cut the socket off from all the others.
        return Fail(SocketErrorFromBsd(error),
                    IsFailureOfOneSend(error) ? FailureScope::OfOneSend : FailureScope::OfSocket);
    }
    // Send completion is marked only when the system accepted the datagram.
    MarkSendComplete();
}

Ref<Datagram> UDPSocket::Read(TextEncoding) {
    if (mQueue.empty()) return nullptr;
    QueuedDatagram& oldest = mQueue.front();
    Ref<Datagram> datagram =
        New<Datagram>(FormatDottedDecimal(oldest.from.address), oldest.from.port, std::move(oldest.data));
    mQueue.pop_front();
    return datagram;
}

bool UDPSocket::TakeQueued(QueuedDatagram& oldest) {
    if (mQueue.empty()) return false;
    oldest = std::move(mQueue.front());
    mQueue.pop_front();
    return true;
}

// Returns true when this call did something, whether it queued, dropped an empty datagram or
// recorded a failure, and false only when nothing waited.
bool UDPSocket::ReceiveOnce(std::int32_t readAhead) {
    // Datagrams left from a batch are served one per call before the system is asked again, which
    // keeps them in arrival order.
    if (mNextTaken < mTaken.size()) return QueueNextTaken();
    if (readAhead > 1) return ReceiveBatch(readAhead);
    // One reusable buffer of the largest datagram: one system call per datagram, and the
    // payload copied out at exactly its size.
    if (!mReceiveSpace) mReceiveSpace = std::make_unique<char[]>(os::kLargestDatagram);
    bool waiting = false;
    std::size_t length = 0;
    os::Endpoint from;
    if (const std::int32_t error = os::ReceiveDatagram(Handle(), mReceiveSpace.get(), waiting, length, from);
        error != 0) {
        // A receive error is recorded, and the call still counts as a step taken.
        RecordFailure(SocketErrorFromBsd(error));
        return true;
    }
    if (!waiting) return false;
    if (length == 0) return true;  // an empty datagram carries nothing and is dropped
    QueueDatagram(from, std::string(mReceiveSpace.get(), length));
    return true;
}

bool UDPSocket::ReceiveBatch(std::int32_t count) {
    std::array<os::Received, os::kLargestBatch> received;
    std::size_t taken = 0;
    char* const space = BatchSpace();
    // A larger read-ahead, such as 200, is cut to kLargestBatch, the number of slots in the batch
    // region.
    const std::size_t wanted = std::min(static_cast<std::size_t>(count), os::kLargestBatch);
    if (const std::int32_t error = os::ReceiveDatagrams(Handle(), space, wanted, received.data(), taken);
        error != 0) {
        RecordFailure(SocketErrorFromBsd(error));
        return true;
    }
    if (taken == 0) return false;
    mTaken.clear();
    mNextTaken = 0;
    // Reserving a full batch lets every later batch reuse the same capacity.
    mTaken.reserve(os::kLargestBatch);
    for (std::size_t i = 0; i < taken; ++i) {
        // Datagram i lies at the start of slot i, one largest-datagram stride apart, with only its
        // own length copied out.
        const char* const slot = space + i * os::kLargestDatagram;
        mTaken.push_back({received[i].from, std::string(slot, received[i].length)});
    }
    return QueueNextTaken();
}

bool UDPSocket::QueueNextTaken() {
    // Callers guarantee an entry here: ReceiveOnce checks mNextTaken against the size, and
    // ReceiveBatch calls this only after taking at least one datagram.
    TakenDatagram& next = mTaken[mNextTaken++];
    // The call still returns true, so the caller polls again for the rest of the batch.
    if (next.data.empty()) return true;  // an empty datagram carries nothing and is dropped
    QueueDatagram(next.from, std::move(next.data));
    return true;
}

void UDPSocket::QueueDatagram(Ipv4Endpoint from, std::string data) {
    mQueue.push_back({from, std::move(data)});
    // Every queued datagram marks data available once, so a batch of 64 raises 64 events.
    MarkDataAvailable();
}

}  // namespace tintcheck
