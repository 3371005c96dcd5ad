#include "serve/host_check.h"

#include <algorithm>
#include <cctype>

namespace tintcheck::tool {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

HostCheck::HostCheck(std::string listenAddress, std::uint16_t port, const std::vector<std::string>& names)
    : mListenAddress(std::move(listenAddress)), mPort(port) {
    mNames.push_back("localhost");
    mNames.push_back(mListenAddress);
    for (const std::string& name : names) mNames.push_back(Lower(name));
}

bool HostCheck::Allows(std::string_view host, std::string_view localAddress) const {
    std::string_view name = host;
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        // "localhost:9000" is refused when the port is 8080, whatever the name.
        if (host.substr(colon + 1) != std::to_string(mPort)) return false;
        name = host.substr(0, colon);
    }
    const std::string lower = Lower(name);
    if (mListenAddress == "0.0.0.0" && !lower.empty() && lower == localAddress) return true;
    return std::find(mNames.begin(), mNames.end(), lower) != mNames.end();
}

}  // namespace tintcheck::tool
