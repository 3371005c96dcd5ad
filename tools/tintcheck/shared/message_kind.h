// What a message of the group is, by its command code and, for the greeting, its data; what
// each kind is called; and the order in which the client lists members.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tintcheck::tool {

enum class MessageKind { Join, ListRequest, Leave, Greeting, Application };

MessageKind KindOf(std::int32_t command, std::string_view data) noexcept;

// The names of a kind: `metric` in serve's metrics (a label value), `event` in watch's lines.
struct KindNames {
    MessageKind kind;
    const char* metric;
    const char* event;
};

// Every kind, in the order in which the metrics list them.
inline constexpr std::array<KindNames, 5> kKindNames{{
    {MessageKind::Join, "join", "joined"},
    {MessageKind::ListRequest, "list_request", "asked"},
    {MessageKind::Leave, "leave", "left"},
    {MessageKind::Greeting, "greeting", "greeting"},
    {MessageKind::Application, "application", "message"},
}};

const char* MetricName(MessageKind kind) noexcept;
const char* EventName(MessageKind kind) noexcept;

// Member addresses in numeric order; a text that is no address comes after every address.
bool AddressBefore(const std::string& a, const std::string& b) noexcept;

}  // namespace tintcheck::tool
