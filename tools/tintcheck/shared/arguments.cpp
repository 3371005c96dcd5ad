/*
 * Parses and checks the client's command-line values, throwing UsageError with a one-line reason
 * for each refusal. ParseStrictDottedQuad is the base that most of the others build on:
 * destinations, listen addresses, host names and subnets try it first or beside IsHostName. Only
 * ParseDestination reaches the network, and it resolves a name only after the name has passed the
 * strict check.
 */
#include "shared/arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/host_names.h"
#include "platform/ipv4_text.h"

namespace tintcheck::tool {

namespace {

// Gives the value of one hexadecimal digit of either case, or -1 for any other character, which
// ParseHexData refuses.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A host name of letters, digits, hyphens and dots, whose last label is not a number: anything
// else would be read by the resolver as an address in some other notation.
bool IsHostName(std::string_view text) {
    // The empty text and anything longer than 253 characters are refused before any label is
    // scanned.
    if (text.empty() || text.size() > 253) return false;
    std::size_t labelStart = 0;
    // The loop runs one step past the end so that the end of the text closes the last label the
    // way a dot closes the others. Each label must be 1 to 63 characters and may neither start nor
    // end with a hyphen, so "a..b" and "-a.b" fail.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > 63 || text[labelStart] == '-' || text[i - 1] == '-') return false;
            labelStart = i + 1;
        } else if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '-') {
            return false;
        }
    }
    // The last label is what follows the last dot, or the whole text when there is no dot. The
    // empty-label check above ensures it has a first character, and a leading digit refuses it, as
    // in "10.1" or "0x7f".
    const std::string_view last = text.substr(text.rfind('.') == std::string_view::npos ? 0 : text.rfind('.') + 1);
    return !std::isdigit(static_cast<unsigned char>(last.front()));
}

}  // namespace

std::string ParseHexData(std::string_view hex) {
    // An odd count would leave half a byte, so it is refused rather than padded.
    if (hex.size() % 2 != 0) throw UsageError{"--hex: DATA needs pairs of hexadecimal digits, got an odd count"};
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            throw UsageError{"--hex: '" + std::string(hex.substr(i, 2)) + "' is not a pair of hexadecimal digits"};
        }
        // Example: "ff" gives 15 * 16 + 15 = 255, stored as one char.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::uint32_t> ParseStrictDottedQuad(std::string_view text) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t start = 0;
    // Testing start <= size lets a trailing dot yield one more, empty part, which is refused. For
    // example, "1.2.3." fails on its fourth part.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        // Leading zeros such as "010" are refused, and so is any part longer than three digits.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || ++parts > 4) return std::nullopt;
        address = address << 8 | static_cast<std::uint32_t>(value);
        start = end + 1;
    }
    // Fewer than four parts, as in "10.1", are refused rather than expanded.
    if (parts != 4) return std::nullopt;
    return address;
}

std::string ParseDestination(std::string_view text) {
    if (text.empty()) throw UsageError{"--to: the address is empty"};
    if (const auto address = ParseStrictDottedQuad(text)) {
        // A dotted quad that passed the strict parse is returned as written, with no lookup.
        if (*address == 0) throw UsageError{"--to: 0.0.0.0 names no destination"};
        return std::string(text);
    }
    if (!IsHostName(text)) {
        throw UsageError{"--to: '" + std::string(text) +
                         "' is neither an IPv4 address (four decimal numbers 0 to 255) nor a host name"};
    }
    const std::optional<std::uint32_t> resolved = ResolveHostName(std::string(text));
    if (!resolved) {
        throw UsageError{"--to: the host name '" + std::string(text) + "' does not resolve to an IPv4 address"};
    }
    // The resolved address comes back in dotted decimal, so callers get the same form whether they
    // gave a name or an address.
    return FormatDottedDecimal(*resolved);
}

void CheckGroupName(std::string_view name, std::string_view what) {
    if (name.empty()) throw UsageError{std::string(what) + ": the group name is empty"};
}

std::uint16_t ParsePort(std::string_view text, std::string_view what) {
    int port = 0;
    // from_chars skips no whitespace and takes no plus sign. The end check refuses trailing text
    // such as "80x", and a value too large for int is an error, not a wrapped number.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) {
        throw UsageError{std::string(what) + ": the port must be a number from 1 to 65535"};
    }
    return static_cast<std::uint16_t>(port);
}

std::pair<std::string, std::uint16_t> ParseListenAddress(std::string_view text) {
    // Only a strict dotted quad is accepted before the last colon, so "localhost:80" is refused.
    const auto colon = text.rfind(':');
    const std::string_view address = text.substr(0, colon == std::string_view::npos ? text.size() : colon);
    if (colon == std::string_view::npos || !ParseStrictDottedQuad(address)) {
        throw UsageError{"--listen: '" + std::string(text) + "' is not ADDRESS:PORT (as in " +
                         std::string(kDefaultListen) + ")"};
    }
    return {std::string(address), ParsePort(text.substr(colon + 1), "--listen")};
}

std::string ParseHostName(std::string_view text) {
    // Either form passes, and the text is returned unchanged, without being resolved.
    if (!IsHostName(text) && !ParseStrictDottedQuad(text)) {
        throw UsageError{"--host-name: '" + std::string(text) +
                         "' is neither a host name (letters, digits, hyphens and dots) nor an IPv4 address"};
    }
    return std::string(text);
}

Subnet ParseSubnet(std::string_view text) {
    const auto slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    const std::string_view length = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    const auto network = ParseStrictDottedQuad(address);
    int prefixLength = -1;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), prefixLength);
    // At most two digits and no leading zero: "08" is refused, while "0" and "32" are accepted. A
    // failed conversion leaves prefixLength at -1, which is out of range.
    const bool lengthOk = !length.empty() && length.size() <= 2 && error == std::errc{} &&
                          end == length.data() + length.size() && prefixLength >= 0 && prefixLength <= 32 &&
                          (length.size() == 1 || length[0] != '0');
    if (!network || !lengthOk) {
        throw UsageError{"--sd-subnet: '" + std::string(text) +
                         "' is not ADDRESS/LENGTH (four decimal numbers and a length from 0 to 32, as in "
                         "198.18.0.0/15)"};
    }
    const Subnet subnet{*network, prefixLength};
    // An address with bits past the length may be a typo for another subnet: it is not guessed.
    if (!subnet.Contains(*network)) {
        throw UsageError{"--sd-subnet: '" + std::string(text) + "' has bits set past its length (" +
                         FormatDottedDecimal(*network & subnet.Mask()) + "/" + std::to_string(prefixLength) + "?)"};
    }
    return subnet;
}

std::vector<Subnet> ParseSubnets(const std::vector<std::string>& texts) {
    std::vector<Subnet> subnets;
    // The first bad text throws, so no partial list is returned.
    for (const std::string& text : texts) subnets.push_back(ParseSubnet(text));
    return subnets;
}

bool InsideSubnets(const std::string& address, const std::vector<Subnet>& subnets) {
    if (subnets.empty()) return true;
    const auto parsed = ParseStrictDottedQuad(address);
    // A text that fails the strict parse is inside no subnet whenever any subnet is given.
    return parsed && std::any_of(subnets.begin(), subnets.end(),
                                 [&](const Subnet& subnet) { return subnet.Contains(*parsed); });
}

MembersFormat ParseMembersFormat(std::string_view text) {
    std::string names;
    // The names for the refusal are gathered in table order while the search runs.
    for (const auto& [name, format] : kMembersFormats) {
        if (text == name) return format;
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    throw UsageError{"--format: '" + std::string(text) + "' is none of " + names};
}

std::int32_t ParseCommandCode(std::string_view text) {
    std::int32_t code = 0;
    // Parsing straight into int32_t refuses values outside its range instead of truncating them; a
    // leading minus is accepted.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError{"COMMAND: '" + std::string(text) + "' is not a whole number from -2147483648 to 2147483647"};
    }
    return code;
}

}  // namespace tintcheck::tool
