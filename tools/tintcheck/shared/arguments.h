// What the client accepts on its command line, checked strictly: a value that could mean
// something other than what the user wrote is refused with a reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/errors.h"

namespace tintcheck::tool {

// Message data written as pairs of hexadecimal digits, nothing else: "00ff10".
std::string ParseHexData(std::string_view hex);

// A destination for --to: four decimal numbers 0 to 255 ("198.18.0.10"), or a host name that
// resolves to an IPv4 address. Returns the address in dotted-decimal form.
std::string ParseDestination(std::string_view text);

// Four decimal numbers 0 to 255 without leading zeros; the address in host byte order.
std::optional<std::uint32_t> ParseStrictDottedQuad(std::string_view text);

// A group name must name something: it may not be empty. `what` names the argument.
void CheckGroupName(std::string_view name, std::string_view what);

// Where the HTTP server of `serve` listens unless --listen says otherwise: loopback.
inline constexpr std::string_view kDefaultListen = "127.0.0.1:9190";

// A port: a decimal number from 1 to 65535. `what` names the argument.
std::uint16_t ParsePort(std::string_view text, std::string_view what);

// ADDRESS:PORT for the HTTP server: four decimal numbers and a port from 1 to 65535.
std::pair<std::string, std::uint16_t> ParseListenAddress(std::string_view text);

// A name for --host-name: a host name (letters, digits, hyphens, dots) or an IPv4 address.
std::string ParseHostName(std::string_view text);

// An IPv4 subnet, which the addresses handed to Prometheus and Ansible must be inside.
struct Subnet {
    std::uint32_t network = 0;  // host byte order, no bits past the prefix
    int prefixLength = 0;

    std::uint32_t Mask() const noexcept { return prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength); }
    bool Contains(std::uint32_t address) const noexcept { return (address & Mask()) == network; }
    bool operator==(const Subnet&) const = default;
};

// A subnet for --sd-subnet: ADDRESS/LENGTH, the address four decimal numbers with no bit set
// past the length (0 to 32), as in 198.18.0.0/15.
Subnet ParseSubnet(std::string_view text);
// What each --sd-subnet names, every one checked before anything is sent.
std::vector<Subnet> ParseSubnets(const std::vector<std::string>& texts);

// Whether `address` (dotted decimal) is inside one of `subnets`; every address is when there
// are none. A text that is no address is inside none.
bool InsideSubnets(const std::string& address, const std::vector<Subnet>& subnets);

// What `members` prints.
enum class MembersFormat { Text, Json, FileSd, Ansible };

// Every name that --format takes, in the order that its help and its refusal give them.
struct MembersFormatName {
    std::string_view name;
    MembersFormat format;
};
inline constexpr MembersFormatName kMembersFormats[] = {
    {"text", MembersFormat::Text},
    {"json", MembersFormat::Json},
    {"file-sd", MembersFormat::FileSd},
    {"ansible", MembersFormat::Ansible},
};

// A name for --format: one of kMembersFormats.
MembersFormat ParseMembersFormat(std::string_view text);

// A command code: a whole number from -2147483648 to 2147483647, in decimal.
std::int32_t ParseCommandCode(std::string_view text);

}  // namespace tintcheck::tool
