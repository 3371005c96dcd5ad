// An endpoint fed by hand: datagrams handed to its receive path as if the system had queued
// them, all before the next poll. The tests, the benchmarks and the fuzzer drive the receive
// path this way without a network.
#pragma once

#include <cstdint>
#include <string>

namespace tintcheck::testing {

template <class Endpoint>
class Fed : public Endpoint {
public:
    // Queues `bytes` from `from`; they reach the receive path at the next Poll.
    void Arrive(std::string from, std::string bytes, std::int32_t port = 9090) {
        this->QueueDatagram(std::move(from), port, std::move(bytes));
    }
};

}  // namespace tintcheck::testing
