// Prints the keyed hash of each sender address given as an argument, one a line: a process of
// its own, so that a test can compare the keys that two processes draw.
#include <cstdio>
#include <string>

#include "messaging/sender_address_hash.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("%zu\n", tintcheck::SenderAddressHash{}(std::string(argv[i])));
    return 0;
}
