// Who a connection's client is when a reverse proxy stands in front of the server: every
// client then comes from the proxy's address, and would share one share of the connections.
// For a peer that is a trusted proxy, the client is the last address of X-Forwarded-For that is
// not itself a trusted proxy: each proxy appends the address it was reached from, so the walk
// from the right stops at the first hop that no trusted proxy vouches for. Entries left of it
// are whatever the client wrote, and are never read. From any other peer the header is ignored:
// anyone can write it.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tintcheck::tool {

// Where a client's connections are counted: its IPv4 address, or the /64 of its IPv6 address
// (a host takes addresses from a whole /64).
using Source = boost::asio::ip::address;

class TrustedProxies {
public:
    // IPv4 addresses in host byte order, as --trusted-proxy gives them.
    explicit TrustedProxies(std::vector<std::uint32_t> proxies = {});

    bool Trusts(const Source& peer) const;

    // The source of a request that `peer` sent with `forwardedFor`, the values of its
    // X-Forwarded-For headers joined by commas: `peer` itself unless it is a trusted proxy, and
    // when the walk meets an entry that is no address (or finds nothing but trusted proxies).
    Source ClientOf(const Source& peer, std::string_view forwardedFor) const;

private:
    std::vector<std::uint32_t> mProxies;
};

}  // namespace tintcheck::tool
