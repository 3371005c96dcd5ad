// A sender or a destination on the network: an IPv4 address and a UDP port, as numbers in host
// byte order. Parsed once where text comes in, and formatted only for the interfaces that speak
// text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tintcheck {

struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// "a.b.c.d:port", the address as FormatDottedDecimal writes it.
std::string FormatEndpoint(Ipv4Endpoint endpoint);

// Reads "a.b.c.d:port", or a bare "a.b.c.d" that takes `portIfNone`; the address as
// ParseDottedDecimal reads it, the port 0 to 65535 in decimal.
std::optional<Ipv4Endpoint> ParseEndpoint(std::string_view text, std::uint16_t portIfNone) noexcept;

}  // namespace tintcheck
