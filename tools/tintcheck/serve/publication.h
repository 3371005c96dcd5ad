// The one handoff between serve's two threads. The event loop publishes a snapshot of its
// GroupView, and the HTTP server's thread reads the latest one; nothing else crosses.
//
// A published snapshot carries, rendered once for every /events stream, what those streams
// send: the changes of the latest publications, and the whole snapshot when a stream needs it.
// A stream copies nothing and holds only that text while it writes, never the snapshot: a
// slow reader keeps the bytes it is being sent alive, not the members they were made from.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "serve/group_view.h"

namespace tintcheck::tool {

// What a stream is to send, oldest first, and what keeps those bytes alive: the text alone.
struct StreamEvents {
    std::vector<std::string_view> pieces;
    std::vector<std::shared_ptr<const void>> holders;
};

class PublishedSnapshot {
public:
    // Change batches kept: some 13 s of publications (one each 200 ms at most), and no more
    // bytes than the whole snapshot ever weighs. A slow reader further behind gets the whole
    // snapshot.
    static constexpr std::size_t kKeptBatches = 64;
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

    // The snapshot that follows `previous` (none for the first), `changes` having taken the
    // view there.
    PublishedSnapshot(GroupSnapshot from, const GroupChanges& changes, const PublishedSnapshot* previous);

    const GroupSnapshot snapshot;

    // /members.json, rendered on first use: most publications are never asked for it.
    const std::string& MembersJson() const;

    // What a stream that has sent `version` (0: nothing yet) lacks, oldest first: the change
    // events since, or the whole snapshot when they are no longer kept or weigh more than it.
    // They outlive the snapshot.
    StreamEvents EventsSince(std::uint64_t version) const;

private:
    // The events that took the view on from version `from`, to the next batch's or this
    // snapshot's.
    struct ChangeBatch {
        std::uint64_t from;
        std::string events;
    };

    bool OutweighsTheWholeSnapshot(std::size_t bytes) const;

    std::vector<std::shared_ptr<const ChangeBatch>> mKept;  // oldest first
    mutable std::once_flag mRendered;
    mutable std::shared_ptr<const std::string> mMembersJson;
};

// The handoff itself: each snapshot with the changes that led to it from the one before.
class Publication {
public:
    // From the event loop's thread alone.
    void Publish(GroupView& view);

    // From any thread: the latest published snapshot, none before the first Publish.
    std::shared_ptr<const PublishedSnapshot> Latest() const;

private:
    mutable std::mutex mLock;
    std::shared_ptr<const PublishedSnapshot> mLatest;
};

}  // namespace tintcheck::tool
