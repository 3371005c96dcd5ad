/*
 * Converts endpoints to and from "a.b.c.d:port" text, leaving the address to the dotted-decimal
 * helpers.
 */
#include "platform/ipv4_endpoint.h"

#include <charconv>

#include "platform/ipv4_text.h"

namespace tintcheck {

std::string FormatEndpoint(Ipv4Endpoint endpoint) {
    return FormatDottedDecimal(endpoint.address) + ':' + std::to_string(endpoint.port);
}

std::optional<Ipv4Endpoint> ParseEndpoint(std::string_view text, std::uint16_t portIfNone) noexcept {
    const auto colon = text.find(':');
    // With no colon, substr(0, npos) takes the whole text as the address.
    const auto address = ParseDottedDecimal(text.substr(0, colon));
    if (!address) return std::nullopt;
    if (colon == std::string_view::npos) return Ipv4Endpoint{*address, portIfNone};
    const std::string_view digits = text.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return Ipv4Endpoint{*address, port};
}

}  // namespace tintcheck
