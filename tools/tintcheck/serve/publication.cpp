#include "serve/publication.h"

#include <algorithm>
#include <utility>

#include "serve/endpoint_documents.h"
#include "serve/stream_events.h"

namespace tintcheck::tool {

namespace {

// A member takes at least this much of the whole snapshot (its address, counts, state and two
// times), so changes within members × this are lighter, and the snapshot is not rendered to
// know it.
constexpr std::size_t kLeastMemberBytes = 128;

}  // namespace

PublishedSnapshot::PublishedSnapshot(GroupSnapshot from, const GroupChanges& changes, const PublishedSnapshot* previous)
    : snapshot(std::move(from)) {
    if (previous == nullptr || changes.tooMany) return;  // a stream behind gets the whole snapshot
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

const std::string& PublishedSnapshot::MembersJson() const {
    std::call_once(mRendered,
                   [this] { mMembersJson = std::make_shared<const std::string>(tool::MembersJson(snapshot)); });
    return *mMembersJson;
}

StreamEvents PublishedSnapshot::EventsSince(std::uint64_t version) const {
    if (version == snapshot.version) return {};
    const auto first =
        std::find_if(mKept.begin(), mKept.end(), [&](const auto& batch) { return batch->from == version; });
    StreamEvents events;
    std::size_t bytes = 0;
    for (auto batch = first; batch != mKept.end(); ++batch) {
        if ((*batch)->events.empty()) continue;
        events.pieces.emplace_back((*batch)->events);
        events.holders.push_back(*batch);
        bytes += (*batch)->events.size();
    }
    if (first == mKept.end() || OutweighsTheWholeSnapshot(bytes)) {
        const auto whole = MembersEvent(MembersJson());
        return {{whole.begin(), whole.end()}, {mMembersJson}};
    }
    return events;
}

bool PublishedSnapshot::OutweighsTheWholeSnapshot(std::size_t bytes) const {
    if (bytes <= snapshot.members.size() * kLeastMemberBytes) return false;
    std::size_t whole = 0;
    for (const std::string_view piece : MembersEvent(MembersJson())) whole += piece.size();
    return bytes > whole;
}

void Publication::Publish(GroupView& view) {
    const Instant now = Instant::Now();
    // Only this thread replaces mLatest, so it reads it here without the lock.
    auto published =
        std::make_shared<const PublishedSnapshot>(view.Snapshot(now), view.TakeChanges(now), mLatest.get());
    const std::lock_guard<std::mutex> lock(mLock);
    mLatest = std::move(published);
}

std::shared_ptr<const PublishedSnapshot> Publication::Latest() const {
    const std::lock_guard<std::mutex> lock(mLock);
    return mLatest;
}

}  // namespace tintcheck::tool
