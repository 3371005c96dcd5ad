/*
 * Names each member state, and counts signs of life on a record.
 */
#include "shared/member_record.h"

namespace tintcheck::tool {

const char* StateName(MemberState state) noexcept {
    switch (state) {
        case MemberState::Present: return "present";
        case MemberState::Silent: return "silent";
        case MemberState::Left: return "left";
    }
    // This is reached only for a value outside the enumerators, and it falls back to "present".
    return "present";
}

void MemberRecord::Count(MessageKind kind) noexcept {
    if (kind == MessageKind::Join) ++answers;
    if (kind == MessageKind::Greeting) ++greetings;
}

}  // namespace tintcheck::tool
