/*
 * Adds one to answers for a join, to greetings for a greeting.
 */
#include "member_record.h"

namespace tintcheck::tool {

void MemberRecord::Count(MessageKind kind) noexcept {
    if (kind == MessageKind::Join) ++answers;
    if (kind == MessageKind::Greeting) ++greetings;
}

}  // namespace tintcheck::tool
