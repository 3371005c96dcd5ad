#include "published_view.h"

#include <utility>

namespace tintcheck::tool {

PublishedView::PublishedView(GroupSnapshot from)
    : snapshot(std::move(from)),
      membersJson(MembersJson(snapshot)),
      event("event: members\ndata: " + membersJson + "\n\n") {}

}  // namespace tintcheck::tool
