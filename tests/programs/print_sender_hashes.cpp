// Prints the keyed hash of each sender address given as an argument, one a line: a process of
// its own, so that a test can compare the keys that two processes draw.
#include <cstdio>

#include "messaging/sender_address_hash.h"
#include "platform/ipv4_text.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const auto address = tintcheck::ParseDottedDecimal(argv[i]);
        if (!address) return 2;
        std::printf("%zu\n", tintcheck::SenderAddressHash{}(*address));
    }
    return 0;
}
