// A member as the client knows it by its signs of life: what `members` lists and what `serve`
// keeps of each member beside its times and state.
#pragma once

#include <cstdint>
#include <string>

#include "message_kind.h"

namespace tintcheck::tool {

struct MemberRecord {
    std::string address;
    std::uint64_t answers = 0;    // announcements: answers to list requests, and joins
    std::uint64_t greetings = 0;  // greetings, which only agents send

    // Announcements and greetings are the signs of life that a member is counted by.
    static bool IsSign(MessageKind kind) noexcept { return kind == MessageKind::Join || kind == MessageKind::Greeting; }
    // Counts a sign of life; any other kind counts nothing.
    void Count(MessageKind kind) noexcept;
    // An agent greets every member that announces itself; a member that answers and never
    // greets is another program, a client of the group.
    bool IsAgent() const noexcept { return greetings > 0; }
};

}  // namespace tintcheck::tool
