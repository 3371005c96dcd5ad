// Which `Host` headers the observer's HTTP server answers: its listen address, `localhost`, and
// the names given with --host-name, each with or without the port. A page elsewhere that
// rebinds its own name to this machine's address (DNS rebinding) still sends its own name, and
// gets 421.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tintcheck::tool {

class HostCheck {
public:
    HostCheck(std::string listenAddress, std::uint16_t port, const std::vector<std::string>& names);

    // `localAddress`: where the connection arrived, which a server listening on 0.0.0.0 also
    // answers to.
    bool Allows(std::string_view host, std::string_view localAddress) const;

private:
    std::string mListenAddress;
    std::uint16_t mPort;
    std::vector<std::string> mNames;  // lower case
};

}  // namespace tintcheck::tool
