/*
 * Resolves a host name to an IPv4 address, or nothing when the network stack cannot start or the
 * name does not resolve.
 */
#include "platform/host_names.h"

#include "platform/os/socket_system.h"

namespace tintcheck {

std::optional<std::uint32_t> ResolveHostName(const std::string& name) {
    std::uint32_t address = 0;
    if (os::StartNetworking() != 0 || os::ResolveHostName(name, address) != 0) return std::nullopt;
    return address;
}

}  // namespace tintcheck
