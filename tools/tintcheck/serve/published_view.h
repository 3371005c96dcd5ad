// A snapshot of the group as the observer's server reads it, with what every /events stream
// sends rendered once for all of them: the changes of the latest publications, and the whole
// view when a stream needs it. A stream holds the view while it writes and copies nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "group_view.h"

namespace tintcheck::tool {

class PublishedView {
public:
    // Change batches kept: some 13 s of publications (one each 200 ms at most), and no more
    // bytes than the whole view ever weighs. A slow reader further behind gets the whole view.
    static constexpr std::size_t kKeptBatches = 64;
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

    // The view that follows `previous` (none for the first), `changes` having taken it there.
    PublishedView(GroupSnapshot from, const GroupChanges& changes, const PublishedView* previous);

    const GroupSnapshot snapshot;

    // /members.json, rendered on first use: most publications are never asked for it.
    const std::string& MembersJson() const;

    // What a stream that has sent `version` (0: nothing yet) lacks, oldest first: the change
    // events since, or the whole view when they are no longer kept or weigh more than it.
    std::vector<std::string_view> EventsSince(std::uint64_t version) const;

private:
    // The events that took the view on from version `from`, to the next batch's or this view's.
    struct ChangeBatch {
        std::uint64_t from;
        std::string events;
    };

    bool OutweighsTheWholeView(std::size_t bytes) const;

    std::vector<std::shared_ptr<const ChangeBatch>> mKept;  // oldest first
    mutable std::once_flag mRendered;
    mutable std::string mMembersJson;
};

}  // namespace tintcheck::tool
