/*
 * Finds the source a request is counted under. A peer outside the proxy list stands for itself.
 * For a listed proxy, the X-Forwarded-For entries are read from the right, passing over listed
 * proxies, until one is not listed. IPv6 entries are cut to their /64.
 */
#include "serve/forwarded_for.h"

#include <algorithm>
#include <optional>
#include <string>

#include "shared/arguments.h"

namespace tintcheck::tool {

namespace {

namespace ip = boost::asio::ip;

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An entry as an address: dotted decimal, or IPv6 without brackets, port or zone.
std::optional<Source> AddressOf(std::string_view entry) {
    if (const auto v4 = ParseStrictDottedQuad(entry)) return ip::address_v4(*v4);
    // Brackets, ports after brackets and zones such as "%eth0" fail this character check before
    // any parsing.
    if (entry.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
    boost::system::error_code error;
    const auto v6 = ip::make_address_v6(std::string(entry), error);
    if (error) return std::nullopt;
    // An IPv4-mapped address ::ffff:a.b.c.d is taken as its IPv4 address, so it can match a listed
    // proxy and shares that address's count.
    if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
    ip::address_v6::bytes_type bytes = v6.to_bytes();
    // Zeroing the low 64 bits turns 2001:db8::1 and 2001:db8::2 into the same source, 2001:db8::.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return ip::address_v6(bytes);
}

}  // namespace

TrustedProxies::TrustedProxies(std::vector<std::uint32_t> proxies) : mProxies(std::move(proxies)) {}

bool TrustedProxies::Trusts(const Source& peer) const {
    return peer.is_v4() && std::find(mProxies.begin(), mProxies.end(), peer.to_v4().to_uint()) != mProxies.end();
}

Source TrustedProxies::ClientOf(const Source& peer, std::string_view forwardedFor) const {
    if (!Trusts(peer)) return peer;
    while (!forwardedFor.empty()) {
        const auto comma = forwardedFor.rfind(',');
        const std::string_view entry = Trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
        // The rest of the header drops the entry just read, so the next pass reads the hop to its
        // left.
        forwardedFor = comma == std::string_view::npos ? std::string_view{} : forwardedFor.substr(0, comma);
        const auto address = AddressOf(entry);
        if (!address) return peer;
        // The list holds only IPv4 addresses, so any IPv6 entry ends the walk here.
        if (!Trusts(*address)) return *address;
    }
    return peer;
}

}  // namespace tintcheck::tool
