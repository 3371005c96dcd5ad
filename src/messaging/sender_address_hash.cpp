#include "messaging/sender_address_hash.h"

#include <random>

namespace tintcheck {

namespace {

struct Key {
    std::uint64_t before;
    std::uint64_t between;
};

Key DrawKey() {
    std::random_device device;
    const auto draw = [&] { return std::uint64_t{device()} << 32 | device(); };
    return {draw(), draw()};
}

// Drawn at the first look-up, once for the whole process.
const Key& TheKey() {
    static const Key key = DrawKey();
    return key;
}

// Two rounds of a 64-bit finalizer whose every output bit depends on every input bit, with key
// material entering before each: without the key, no address tells where another one lands.
std::uint64_t Mix(std::uint64_t value) noexcept {
    const Key& key = TheKey();
    value ^= key.before;
    value = (value ^ (value >> 33)) * 0xff51afd7ed558ccdULL;
    value ^= key.between;
    value = (value ^ (value >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    return value ^ (value >> 33);
}

}  // namespace

std::uint64_t SenderAddressHash::OfAddress(std::uint32_t address) noexcept { return Mix(address); }

std::size_t SenderAddressHash::operator()(Ipv4Endpoint endpoint) const noexcept {
    return static_cast<std::size_t>(Mix(std::uint64_t{endpoint.address} << 16 | endpoint.port));
}

}  // namespace tintcheck
