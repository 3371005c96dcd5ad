#include "messaging/group_address.h"

#include "messaging/unicode_text.h"
#include "platform/ipv4_text.h"

namespace tintcheck {

bool IsClassDAddress(std::string_view text) noexcept {
    // Four decimal groups of 0 to 255, leading zeros and empty groups allowed, read by the one
    // parser that the socket uses too: the first group 224 to 239.
    const auto address = ParseDottedDecimal(text);
    return address && (*address >> 24) >= 224 && (*address >> 24) <= 239;
}

std::string HashGroupNameToIP(std::string_view groupName, std::int32_t hashBins) {
    if (IsClassDAddress(groupName)) return std::string(groupName);

    std::uint32_t bits = 0;  // the hash wraps modulo 2^32
    for (const char32_t code : DecodeUtf8(groupName)) {
        bits = bits * 31u + static_cast<std::uint32_t>(SimpleLowercase(code));
    }
    const auto hash = static_cast<std::int32_t>(bits) % hashBins;  // truncating: keeps the sign

    const auto u = static_cast<std::int64_t>(hash);
    const std::int64_t o1 = 224 + ((((u & 0xFF000000) >> 24) + ((u & 0xFF00) >> 8)) % 16);
    const std::int64_t o2 = (((u & 0xFF0000) >> 16) + ((u & 0xFF00) >> 8)) % 256;
    const std::int64_t o3 = ((u & 0xFF) + ((u & 0xFFFF00) >> 8)) % 256;
    const std::int64_t o4 = ((u & 0xFF00FF) + (u & 0xFFFF)) % 256;
    return std::to_string(o1) + '.' + std::to_string(o2) + '.' + std::to_string(o3) + '.' + std::to_string(o4);
}

}  // namespace tintcheck
