// A member as the client knows it by its signs of life: what `members` lists and what `serve`
// keeps of each member beside its times; the state it is in; and a member as the lists for
// other programs give it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/message_kind.h"

namespace tintcheck::tool {

enum class MemberState {
    Present,  // it answered; for serve, a sign of life since the third request before the last one
    Silent,   // it answered none of serve's last three requests
    Left,     // it announced its departure, and nothing since
};

// What JSON, labels and metrics call the state: "present", "silent", "left".
const char* StateName(MemberState state) noexcept;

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

// A member as service discovery and the Ansible inventory list it: its record, its state, and
// whether it is an agent, unknown when the client did not announce itself (agents greet only
// what announces itself).
struct ListedMember {
    const MemberRecord& record;
    MemberState state = MemberState::Present;
    std::optional<bool> agent;
};

}  // namespace tintcheck::tool
