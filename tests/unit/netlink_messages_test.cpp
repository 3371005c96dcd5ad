// What the library reads of the kernel's netlink messages: tables of datagrams written byte by
// byte, the well-formed ones and the ones each check refuses. The reader is the OS side's own,
// so its header is reached directly (tintcheck_os_internals names it).
#include "platform/os/netlink_messages.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bsd_errors.h"

namespace tintcheck::os {
namespace {

// The sequence and port each test hands the reader as the request being answered. Messages carry
// them unless a row changes them.
constexpr std::uint32_t kSequence = 7;
constexpr std::uint32_t kPort = 4242;

// One netlink message: its header, a fixed part and 32-bit attributes, each padded as the kernel pads them.
struct Message {
    std::uint16_t type;
    std::string fixed;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> attributes;
    std::uint32_t sequence = kSequence;
    std::uint32_t port = kPort;
    // Lets a row make the header disagree with the body by a few bytes while keeping the body
    // intact.
    int lengthChange = 0;       // added to the length that the header claims
    std::uint32_t claimed = 0;  // the length that the header claims instead, where not 0

    // The fixed part is padded to NLMSG_ALIGN. Each attribute is an rtattr header plus a 4-byte
    // value in host order, 8 bytes in all and already aligned. The header's length is NLMSG_LENGTH
    // of the body unless claimed or lengthChange say otherwise. For a route with one attribute: 12
    // bytes of rtmsg plus 8 make a 20-byte body, so the claimed length is 36.
    std::string Bytes() const {
        std::string body = fixed;
        body.resize(NLMSG_ALIGN(body.size()));
        for (const auto& [kind, value] : attributes) {
            rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(sizeof value)), kind};
            body.append(reinterpret_cast<const char*>(&attribute), sizeof attribute);
            body.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        nlmsghdr header{};
        header.nlmsg_len = claimed != 0 ? claimed
                                        : static_cast<std::uint32_t>(static_cast<int>(NLMSG_LENGTH(body.size())) +
                                                                     lengthChange);
        header.nlmsg_type = type;
        header.nlmsg_seq = sequence;
        header.nlmsg_pid = port;
        std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        bytes += body;
        bytes.resize(NLMSG_ALIGN(bytes.size()));
        return bytes;
    }
};

// The raw bytes of a kernel struct, as the fixed part of a message.
template <class T>
std::string Fixed(const T& part) {
    return std::string(reinterpret_cast<const char*>(&part), sizeof part);
}

// A route answer with a zeroed rtmsg and the given attributes.
Message Route(std::vector<std::pair<std::uint16_t, std::uint32_t>> attributes) {
    return {RTM_NEWROUTE, Fixed(rtmsg{}), std::move(attributes)};
}

// A link's message; the kernel marks every field changed where the link is registered anew.
Message Link(std::uint16_t type, int index, unsigned change = ~0U) {
    ifinfomsg link{};
    link.ifi_index = index;
    link.ifi_change = change;
    return {type, Fixed(link), {}};
}

Message Address(std::uint16_t type, std::uint32_t index) {
    ifaddrmsg address{};
    address.ifa_index = index;
    return {type, Fixed(address), {}};
}

// The kernel reports errors as negative errno values, so callers pass -ENETUNREACH and the like.
Message Error(int error) {
    nlmsgerr answer{};
    answer.error = error;
    return {NLMSG_ERROR, Fixed(answer), {}};
}

// A datagram of the messages, from `sender`, cut after `keep` bytes (all when negative).
struct Datagram {
    std::string bytes;
    // The port the datagram came from. 0 is taken as the kernel and 999 as some other socket.
    std::uint32_t sender = 0;
    // The datagram's full length before any cut. View passes it next to the kept bytes so the
    // reader can tell a cut datagram from a short one.
    std::size_t length = 0;

    Datagram(std::vector<Message> messages, std::uint32_t from = 0, long keep = -1) : sender(from) {
        for (const Message& message : messages) bytes += message.Bytes();
        length = bytes.size();
        if (keep >= 0) bytes.resize(static_cast<std::size_t>(keep));
    }
    // Points into bytes, so the view is valid only while this Datagram lives.
    NetlinkDatagram View() const { return {bytes.data(), bytes.size(), length, sender}; }
};

// In network order, as the kernel sends it. The test at the end expects the reader to hand it back
// in host order.
const std::uint32_t kSource = htonl(0xC6120001);  // 198.18.0.1

// A message for another sender, sequence or port, or one whose length is impossible in an uncut
// datagram, gives kBsd_EAGAIN so the caller keeps waiting. A message cut by the datagram's end or
// too short for its fixed part gives kBsd_EIO. Kernel errors map to BSD codes. A route without a
// usable RTA_OIF gives kBsd_ENETUNREACH.
TEST(NetlinkMessages, AnAnswerIsReadOnlyWhenItIsTheKernelsAnswerToThisRequestAndWhole) {
    const struct {
        const char* what;
        Datagram datagram;
        std::int32_t result;
        std::uint32_t index;
    } table[] = {
        {"the answer", Datagram({Route({{RTA_OIF, 3}, {RTA_PREFSRC, kSource}})}), 0, 3},
        {"from another socket than the kernel", Datagram({Route({{RTA_OIF, 3}})}, 999), kBsd_EAGAIN, 0},
        {"to another request",
         Datagram({[] {
             Message m = Route({{RTA_OIF, 3}});
             m.sequence = kSequence + 1;
             return m;
         }()}),
         kBsd_EAGAIN, 0},
        {"to another socket",
         Datagram({[] {
             Message m = Route({{RTA_OIF, 3}});
             m.port = kPort + 1;
             return m;
         }()}),
         kBsd_EAGAIN, 0},
        {"another request's first, then this one's",
         Datagram({[] {
                       Message m = Route({{RTA_OIF, 9}});
                       m.sequence = 1;
                       return m;
                   }(),
                   Route({{RTA_OIF, 3}})}),
         0, 3},
        {"no route", Datagram({Error(-ENETUNREACH)}), kBsd_ENETUNREACH, 0},
        {"the kernel's other error", Datagram({Error(-EPERM)}), kBsd_EPERM, 0},
        {"an error too short to hold its code",
         Datagram({[] {
             Message m = Error(-EPERM);
             // Drops the whole nlmsgerr body, so the header claims only its own 16 bytes.
             m.lengthChange = -static_cast<int>(sizeof(nlmsgerr));
             return m;
         }()}),
         kBsd_EIO, 0},
        {"a route message shorter than a route",
         Datagram({[] {
             // A bare header with no rtmsg after it.
             Message m{RTM_NEWROUTE, "", {}};
             return m;
         }()}),
         kBsd_EIO, 0},
        {"a route cut by the datagram's end", Datagram({Route({{RTA_OIF, 3}})}, 0, NLMSG_HDRLEN + 4), kBsd_EIO, 0},
        {"a length shorter than a header",
         Datagram({[] {
             Message m = Route({{RTA_OIF, 3}});
             // 8 is less than the 16-byte header itself.
             m.claimed = 8;
             return m;
         }()}),
         kBsd_EAGAIN, 0},
        {"a length beyond the datagram, which was not cut",
         Datagram({[] {
             Message m = Route({{RTA_OIF, 3}});
             m.claimed = 4000;
             return m;
         }()}),
         kBsd_EAGAIN, 0},
        {"a route that names no interface", Datagram({Route({{RTA_PREFSRC, kSource}})}), kBsd_ENETUNREACH, 0},
        {"an attribute longer than its message",
         Datagram({[] {
             Message m = Route({{RTA_OIF, 3}});
             // The claimed end now falls 4 bytes before the attribute's value ends. The attribute
             // is not read, so the route names no interface.
             m.lengthChange = -4;
             return m;
         }()}),
         kBsd_ENETUNREACH, 0},
    };
    // A fresh RouteInterface per row, so an index of 0 means the reader set none.
    for (const auto& row : table) {
        RouteInterface route;
        EXPECT_EQ(ReadRouteReply(row.datagram.View(), kSequence, kPort, route), row.result) << row.what;
        EXPECT_EQ(route.index, row.index) << row.what;
    }
    // Reads the first row again to check the preferred source as well as the index.
    RouteInterface route;
    ASSERT_EQ(ReadRouteReply(table[0].datagram.View(), kSequence, kPort, route), 0);
    EXPECT_EQ(route.source, 0xC6120001u);
}

// Each row gives what ReadNews should set. changed tells whether the datagram counts as news,
// everyInterface whether every interface must be assumed affected, and interfaces lists the
// indexes named. Links are named only when registered anew or gone, not for flag changes alone.
// Addresses are always named. Routes never are.
TEST(NetlinkMessages, NewsNamesTheInterfacesWhoseMembershipsItMayHaveUnmade) {
    const struct {
        const char* what;
        Datagram datagram;
        bool changed;
        bool every;
        std::vector<std::uint32_t> interfaces;
    } table[] = {
        {"a link registered anew", Datagram({Link(RTM_NEWLINK, 4)}), true, false, {4}},
        {"a link gone", Datagram({Link(RTM_DELLINK, 4, 0)}), true, false, {4}},
        {"a link made promiscuous", Datagram({Link(RTM_NEWLINK, 4, IFF_PROMISC)}), true, false, {}},
        {"a link set down or up", Datagram({Link(RTM_NEWLINK, 4, IFF_UP)}), true, false, {}},
        {"a link's alias or mtu (no flag changed)", Datagram({Link(RTM_NEWLINK, 4, 0)}), true, false, {}},
        {"an address", Datagram({Address(RTM_NEWADDR, 5)}), true, false, {5}},
        {"an address gone", Datagram({Address(RTM_DELADDR, 5)}), true, false, {5}},
        {"a route", Datagram({Route({{RTA_OIF, 6}})}), true, false, {}},
        {"two messages", Datagram({Link(RTM_NEWLINK, 4), Address(RTM_DELADDR, 5)}), true, false, {4, 5}},
        {"a route through several interfaces", Datagram({Route({})}), true, false, {}},
        {"a message of a kind not asked for", Datagram({Message{RTM_NEWNEIGH, Fixed(ndmsg{}), {}}}), true, true, {}},
        {"a datagram cut to the buffer inside its only message (a link's runs long)",
         Datagram({[] {
                       Message m = Link(RTM_NEWLINK, 4);
                       // Attributes make the message run past the cut. The cut still leaves the
                       // ifinfomsg whole, so index 4 is read.
                       m.attributes = {{IFLA_MTU, 1500}, {IFLA_TXQLEN, 1000}};
                       return m;
                   }()},
                  0, NLMSG_HDRLEN + sizeof(ifinfomsg) + 4),
         true, false, {4}},
        {"a datagram cut to the buffer after its first message",
         Datagram({Link(RTM_NEWLINK, 4), Link(RTM_NEWLINK, 5)}, 0, NLMSG_HDRLEN + sizeof(ifinfomsg)), true, true, {}},
        {"a link cut before its index", Datagram({Link(RTM_NEWLINK, 4)}, 0, NLMSG_HDRLEN + 2), true, true, {}},
        {"not from the kernel", Datagram({Link(RTM_NEWLINK, 4)}, 999), false, false, {}},
        {"a length shorter than a header",
         Datagram({[] {
             Message m = Link(RTM_NEWLINK, 4);
             m.claimed = 8;
             return m;
         }()}),
         false, false, {}},
        {"a length beyond the datagram, which was not cut",
         Datagram({[] {
             Message m = Link(RTM_NEWLINK, 4);
             m.claimed = 4000;
             return m;
         }()}),
         false, false, {}},
    };
    // A fresh NetworkNews per row, so nothing carries over between rows.
    for (const auto& row : table) {
        NetworkNews news;
        ReadNews(row.datagram.View(), news);
        EXPECT_EQ(news.changed, row.changed) << row.what;
        EXPECT_EQ(news.everyInterface, row.every) << row.what;
        EXPECT_EQ(news.interfaces, row.interfaces) << row.what;
    }
}

}  // namespace
}  // namespace tintcheck::os
