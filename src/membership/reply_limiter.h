// Limits the replies that datagrams from the network provoke, per destination, with a
// token bucket: a burst, then a steady rate. A sender address can be forged, so without a limit
// one datagram full of requests would make a member send thousands of datagrams to a victim.
// Ordinary members, which announce themselves and ask for the list now and then, never come
// near the limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <unordered_map>

#include "membership/token_bucket.h"
#include "messaging/sender_address_hash.h"
#include "platform/ipv4_endpoint.h"

namespace tintcheck {

class ReplyLimiter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kBurst = 16;
    static constexpr double kPerSecond = 16;
    // Addresses remembered at most; the one least recently replied to is forgotten first. A
    // bucket left alone for burst / rate (1 s) is full again, no different from a forgotten
    // one, so the table need only hold the addresses replied to within the last second; a
    // member that takes ten datagrams a second replies to ten at most.
    static constexpr std::size_t kAddresses = 1024;

    // Whether one more reply to `to` is allowed now; takes a token when it is.
    bool Allow(Ipv4Endpoint to, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        TokenBucket tokens;
        std::list<Ipv4Endpoint>::iterator recency;
    };

    // Keyed as the sender buffers are: the destinations are chosen by whoever forges them.
    std::unordered_map<Ipv4Endpoint, Bucket, SenderAddressHash> mBuckets;
    std::list<Ipv4Endpoint> mRecency;  // least recently replied to first
};

}  // namespace tintcheck
