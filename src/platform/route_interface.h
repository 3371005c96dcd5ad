// The interface through which the system sends to a destination, as it stands now.
#pragma once

#include <cstdint>
#include <string>

namespace tintcheck {

struct RouteInterface {
    std::uint32_t index = 0;   // the system's interface index; 0 for none
    std::string name;          // as the system names it: "eth0", "Ethernet 2"
    std::uint32_t source = 0;  // the address it sends from, in host byte order
    bool running = false;      // up, with a carrier: datagrams sent through it can arrive
};

}  // namespace tintcheck
