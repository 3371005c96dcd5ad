// The hash of a sender's address in the table of sender buffers. Sender addresses can be
// chosen by whoever forges them, and the standard library's string hash takes no key: a forger
// who knows it can put every address in one bucket and make each look-up walk them all. This
// hash mixes the 32-bit address, or an endpoint's address and port, with a key drawn once per
// process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipv4_endpoint.h"

namespace tintcheck {

struct SenderAddressHash {
    std::size_t operator()(std::uint32_t address) const noexcept { return static_cast<std::size_t>(OfAddress(address)); }
    std::size_t operator()(Ipv4Endpoint endpoint) const noexcept;

    // The keyed mix of one 32-bit address.
    static std::uint64_t OfAddress(std::uint32_t address) noexcept;
};

}  // namespace tintcheck
