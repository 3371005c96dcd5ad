#include "published_view.h"

#include <algorithm>
#include <utility>

#include "endpoint_documents.h"
#include "stream_events.h"

namespace tintcheck::tool {

namespace {

// A member takes at least this much of the whole view (its address, counts, state and two
// times), so changes within members × this are lighter, and the view is not rendered to know it.
constexpr std::size_t kLeastMemberBytes = 128;

}  // namespace

PublishedView::PublishedView(GroupSnapshot from, const GroupChanges& changes, const PublishedView* previous)
    : snapshot(std::move(from)) {
    if (previous == nullptr || changes.tooMany) return;  // a stream behind gets the whole view
    mKept = previous->mKept;
    mKept.push_back(
        std::make_shared<const ChangeBatch>(ChangeBatch{previous->snapshot.version, ChangeEvents(changes)}));
    std::size_t bytes = 0;
    for (const auto& batch : mKept) bytes += batch->events.size();
    while (!mKept.empty() && (mKept.size() > kKeptBatches || bytes > kKeptBytes)) {
        bytes -= mKept.front()->events.size();
        mKept.erase(mKept.begin());
    }
}

const std::string& PublishedView::MembersJson() const {
    std::call_once(mRendered, [this] { mMembersJson = tool::MembersJson(snapshot); });
    return mMembersJson;
}

std::vector<std::string_view> PublishedView::EventsSince(std::uint64_t version) const {
    if (version == snapshot.version) return {};
    const auto first =
        std::find_if(mKept.begin(), mKept.end(), [&](const auto& batch) { return batch->from == version; });
    std::vector<std::string_view> events;
    std::size_t bytes = 0;
    for (auto batch = first; batch != mKept.end(); ++batch) {
        if ((*batch)->events.empty()) continue;
        events.emplace_back((*batch)->events);
        bytes += (*batch)->events.size();
    }
    if (first == mKept.end() || OutweighsTheWholeView(bytes)) {
        const auto whole = MembersEvent(MembersJson());
        return {whole.begin(), whole.end()};
    }
    return events;
}

bool PublishedView::OutweighsTheWholeView(std::size_t bytes) const {
    if (bytes <= snapshot.members.size() * kLeastMemberBytes) return false;
    std::size_t whole = 0;
    for (const std::string_view piece : MembersEvent(MembersJson())) whole += piece.size();
    return bytes > whole;
}

}  // namespace tintcheck::tool
