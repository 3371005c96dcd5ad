// A snapshot of the group as the observer's server reads it, with the JSON rendered once for
// every reader: every /events stream sends the one event, held while it writes, and copies
// nothing.
#pragma once

#include <string>

#include "group_view.h"

namespace tintcheck::tool {

struct PublishedView {
    GroupSnapshot snapshot;
    std::string membersJson;
    std::string event;  // the members event of /events, ready to send

    explicit PublishedView(GroupSnapshot from);
};

}  // namespace tintcheck::tool
