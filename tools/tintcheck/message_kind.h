// What a message of the group is, by its command code and, for the greeting, its data; and the
// order in which the client lists members.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tintcheck::tool {

enum class MessageKind { Join, ListRequest, Leave, Greeting, Application };

MessageKind KindOf(std::int32_t command, std::string_view data) noexcept;

// Member addresses in numeric order; a text that is no address comes after every address.
bool AddressBefore(const std::string& a, const std::string& b) noexcept;

}  // namespace tintcheck::tool
