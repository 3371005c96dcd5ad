// An endpoint fed by hand: datagrams handed to its receive path as if the system had queued
// them, all before the next poll. The tests, the benchmarks and the fuzzer drive the receive
// path this way without a network.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ipv4_endpoint.h"
#include "platform/ipv4_text.h"

namespace tintcheck::testing {

template <class Endpoint>
class Fed : public Endpoint {
public:
    // Queues `bytes` from `from`; they reach the receive path at the next Poll.
    void Arrive(Ipv4Endpoint from, std::string bytes) { this->QueueDatagram(from, std::move(bytes)); }
    // The same from dotted-decimal text, read here as the system would hand it over.
    void Arrive(const std::string& from, std::string bytes, std::int32_t port = 9090) {
        Arrive(Ipv4Endpoint{ParseDottedDecimal(from).value_or(0), static_cast<std::uint16_t>(port)}, std::move(bytes));
    }
};

}  // namespace tintcheck::testing
