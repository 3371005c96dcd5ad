/*
 * Classifies a group message by its command code, looks up a kind's names in kKindNames, and
 * orders member addresses numerically.
 */
#include "shared/message_kind.h"

#include <utility>

#include "membership/wire.h"
#include "platform/ipv4_text.h"

namespace tintcheck::tool {

MessageKind KindOf(std::int32_t command, std::string_view data) noexcept {
    switch (command) {
        case kMemberJoin: return MessageKind::Join;
        case kMemberListRequest: return MessageKind::ListRequest;
        case kMemberLeave: return MessageKind::Leave;
        default:
            // Only the greeting command carrying exactly the greeting data is a greeting; the same
            // command with other data is an application message.
            return command == kGreetingCommand && data == kGreetingData ? MessageKind::Greeting
                                                                        : MessageKind::Application;
    }
}

namespace {

const KindNames& NamesOf(MessageKind kind) noexcept {
    for (const KindNames& names : kKindNames) {
        if (names.kind == kind) return names;
    }
    // Each of the five kinds has an entry in the table, so this fallback serves only a value
    // outside the enumerators.
    return kKindNames.back();
}

}  // namespace

const char* MetricName(MessageKind kind) noexcept { return NamesOf(kind).metric; }

const char* EventName(MessageKind kind) noexcept { return NamesOf(kind).event; }

bool AddressBefore(const std::string& a, const std::string& b) noexcept {
    const auto key = [](const std::string& address) {
        return std::make_pair(ParseDottedDecimal(address).value_or(0xFFFFFFFFu), std::string_view(address));
    };
    return key(a) < key(b);
}

}  // namespace tintcheck::tool
