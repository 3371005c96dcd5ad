// The hash of a sender's address in the table of sender buffers. Sender addresses can be
// chosen by whoever forges them, and the standard library's string hash takes no key: a forger
// who knows it can put every address in one bucket and make each look-up walk them all. This
// hash reads the 32-bit address and mixes it with a key drawn once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tintcheck {

struct SenderAddressHash {
    // Dotted-decimal text is hashed as its 32-bit address; any other text (no network source
    // has one) by its characters, under the same key.
    std::size_t operator()(const std::string& address) const noexcept;

    // The keyed mix of one 32-bit address.
    static std::uint64_t OfAddress(std::uint32_t address) noexcept;
};

}  // namespace tintcheck
