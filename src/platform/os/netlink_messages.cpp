#include "platform/os/netlink_messages.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>

#include "platform/bsd_error_numbers.h"
#include "platform/os/system_errors.h"

namespace tintcheck::os {

namespace {

constexpr std::uint32_t kKernelPort = 0;
// The change mask of a link registered anew: every field is news.
constexpr unsigned kNewLink = ~0U;

// The messages of a datagram in turn. Each is at least as long as a header and says so, and ends
// within the datagram; only in a datagram cut to the buffer may the last end beyond what was
// received, and then only that much of it is available. A message that breaks this ends them.
class Messages {
public:
    explicit Messages(const NetlinkDatagram& datagram) : mDatagram(datagram) {}

    // The next message and the bytes of it that were received, its header included; nil at the end.
    const nlmsghdr* Next(std::size_t& available) {
        const std::size_t left = mDatagram.received - mOffset;
        if (left < sizeof(nlmsghdr)) return nullptr;
        const auto* header = reinterpret_cast<const nlmsghdr*>(mDatagram.bytes + mOffset);
        if (header->nlmsg_len < sizeof(nlmsghdr)) return nullptr;                          // no message is shorter
        if (mOffset + header->nlmsg_len > mDatagram.length) return nullptr;                // it claims bytes never sent
        available = std::min<std::size_t>(header->nlmsg_len, left);
        mCovered = mOffset + NLMSG_ALIGN(header->nlmsg_len);
        mOffset = std::min(mCovered, mDatagram.received);
        return header;
    }

    // Whether the messages read so far cover the whole datagram, what was cut off included: no
    // message was lost whole with the cut.
    bool CoveredAll() const { return mCovered >= mDatagram.length; }

private:
    const NetlinkDatagram& mDatagram;
    std::size_t mOffset = 0;   // of the next message, within what was received
    std::size_t mCovered = 0;  // where the last message read ends, as it claims
};

// Whether the message holds a fixed part of `size` bytes after its header, within `available`.
bool Holds(const nlmsghdr* header, std::size_t available, std::size_t size) {
    return header->nlmsg_len >= NLMSG_LENGTH(size) && available >= NLMSG_LENGTH(size);
}

// The value of the route's attribute `type` (32 bits), searched within `available` bytes of the
// message; false where it is not there.
bool RouteAttribute(const nlmsghdr* header, std::size_t available, unsigned short type, std::uint32_t& value) {
    const std::size_t end = std::min<std::size_t>(header->nlmsg_len, available);
    std::size_t offset = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(rtmsg)));
    const char* bytes = reinterpret_cast<const char*>(header);
    while (offset + sizeof(rtattr) <= end) {
        rtattr attribute{};
        std::memcpy(&attribute, bytes + offset, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || offset + attribute.rta_len > end) return false;
        if (attribute.rta_type == type && attribute.rta_len >= RTA_LENGTH(sizeof value)) {
            std::memcpy(&value, bytes + offset + RTA_LENGTH(0), sizeof value);
            return true;
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return false;
}

}  // namespace

std::int32_t ReadRouteReply(const NetlinkDatagram& datagram, std::uint32_t sequence, std::uint32_t portId,
                            RouteInterface& route) noexcept {
    if (datagram.sender != kKernelPort) return kBsd_EAGAIN;
    Messages messages(datagram);
    std::size_t available = 0;
    bool answered = false;
    while (const nlmsghdr* header = messages.Next(available)) {
        // Only the answer to this request, from this socket: a late answer to another is passed over.
        if (header->nlmsg_seq != sequence || header->nlmsg_pid != portId) continue;
        answered = true;
        if (header->nlmsg_type == NLMSG_ERROR) {
            if (!Holds(header, available, sizeof(nlmsgerr))) return kBsd_EIO;
            nlmsgerr error{};
            std::memcpy(&error, NLMSG_DATA(header), sizeof error);
            return error.error == 0 ? kBsd_ENETUNREACH : BsdFromSystemError(-error.error);
        }
        if (header->nlmsg_type != RTM_NEWROUTE) continue;
        if (!Holds(header, available, sizeof(rtmsg))) return kBsd_EIO;
        std::uint32_t value = 0;
        if (RouteAttribute(header, available, RTA_OIF, value)) route.index = value;
        if (RouteAttribute(header, available, RTA_PREFSRC, value)) route.source = ntohl(value);
        return route.index != 0 ? 0 : kBsd_ENETUNREACH;
    }
    return answered ? kBsd_ENETUNREACH : kBsd_EAGAIN;
}

void ReadNews(const NetlinkDatagram& datagram, NetworkNews& news) noexcept {
    if (datagram.sender != kKernelPort) return;  // only the kernel tells the network's news
    try {
        Messages messages(datagram);
        std::size_t available = 0;
        while (const nlmsghdr* header = messages.Next(available)) {
            switch (header->nlmsg_type) {
                case RTM_NEWLINK:
                case RTM_DELLINK: {
                    if (!Holds(header, available, sizeof(ifinfomsg))) return news.AddEvery();
                    ifinfomsg link{};
                    std::memcpy(&link, NLMSG_DATA(header), sizeof link);
                    // A link deleted, or registered anew (the kernel marks every field changed),
                    // loses its memberships; a change of its flags, name, alias or promiscuity
                    // keeps them, and a change of its state shows in the route's look-up.
                    if (header->nlmsg_type == RTM_DELLINK || link.ifi_change == kNewLink) {
                        news.Add(static_cast<std::uint32_t>(link.ifi_index));
                    } else {
                        news.AddChange();
                    }
                    break;
                }
                case RTM_NEWADDR:
                case RTM_DELADDR: {
                    if (!Holds(header, available, sizeof(ifaddrmsg))) return news.AddEvery();
                    ifaddrmsg address{};
                    std::memcpy(&address, NLMSG_DATA(header), sizeof address);
                    news.Add(address.ifa_index);
                    break;
                }
                case RTM_NEWROUTE:
                case RTM_DELROUTE:
                    // A route unmakes no membership: whether the group's moved, its look-up tells.
                    news.AddChange();
                    break;
                default:
                    news.AddEvery();  // a message of a kind that the watch did not ask for
                    break;
            }
        }
        // A datagram cut to the buffer inside its last message named it (a link's message runs
        // long); one cut where further messages began lost those with their names.
        if (datagram.length > datagram.received && !messages.CoveredAll()) news.AddEvery();
    } catch (...) {
        news.AddEvery();
    }
}

}  // namespace tintcheck::os
