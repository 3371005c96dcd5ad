// Links, addresses and routes of the test's own private network namespace (in_private_netns.sh),
// changed with iproute2 as an operator or a network daemon would, and the group memberships
// that the kernel holds there, read from /proc/net/igmp.
#pragma once

#include <net/if.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tintcheck::testing {

inline void Ip(const std::string& arguments) {
    const std::string command = "ip " + arguments;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A veth pair `name` and `name`p, both ends here and up, `name` with `address`/24; under the
// system's index `index` where one is given.
inline void MakeLink(const std::string& name, const std::string& address, std::uint32_t index = 0) {
    Ip("link add " + name + (index != 0 ? " index " + std::to_string(index) : "") + " type veth peer name " + name +
       "p");
    Ip("addr add " + address + "/24 dev " + name);
    Ip("link set " + name + "p up");
    Ip("link set " + name + " up");
}

inline void RouteMulticastThrough(const std::string& name) { Ip("route replace 224.0.0.0/4 dev " + name); }

inline std::uint32_t IndexOf(const std::string& name) { return if_nametoindex(name.c_str()); }

// The interfaces on which the kernel holds a membership of `group` (dotted-decimal).
inline std::vector<std::string> InterfacesJoinedTo(const std::string& group) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(group.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", d, c, b, a);  // /proc shows it in host order
    std::ifstream igmp("/proc/net/igmp");
    std::vector<std::string> joined;
    std::string line, device;
    while (std::getline(igmp, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (line.rfind('\t', 0) != 0) {
            fields >> device;  // "<index>\t<name> : ..."
        } else if (first == hex) {
            joined.push_back(device);
        }
    }
    return joined;
}

}  // namespace tintcheck::testing
