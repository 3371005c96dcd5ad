// Host names, resolved by the system to an IPv4 address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tintcheck {

// The IPv4 address (host byte order) that the system resolves `name` to, the network stack
// started first where it needs starting; nothing when it does not resolve.
std::optional<std::uint32_t> ResolveHostName(const std::string& name);

}  // namespace tintcheck
