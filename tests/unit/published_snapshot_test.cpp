/*
 * Checks what a server-sent event stream is sent from a chain of published snapshots. Publications
 * plays the serve side: each Publish builds a PublishedSnapshot from the view's snapshot and the
 * changes taken since the last one, linked to the previous publication. EventsSince gives a stream
 * behind the latest version either the changes since its version, oldest first, or the whole
 * members view.
 */
#include "serve/publication.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "membership/wire.h"

namespace tintcheck::tool {
namespace {

using std::chrono::seconds;

// A fixed monotonic start, so every time in the tests is the same on every run.
const MonotonicClock::time_point kStart = MonotonicClock::time_point(std::chrono::hours(1000));

// The observer's publications of a view, as serve makes them.
class Publications {
public:
    Publications() { Publish(); }

    GroupView view{"tintCHECK4", "229.235.141.206", false};

    std::uint64_t Publish() {
        // Each publication advances both clocks by one second per earlier publication.
        const Instant now{kStart + seconds(mPublished), WallClock::time_point(seconds(1800000000 + mPublished))};
        ++mPublished;
        // The previous publication is read before mLatest is replaced, so the new one is linked to
        // it.
        mLatest = std::make_shared<const PublishedSnapshot>(view.Snapshot(now), view.TakeChanges(now), mLatest.get());
        return mLatest->snapshot.version;
    }
    // A member heard, and the view published.
    std::uint64_t Heard(const std::string& address) {
        // The member is heard at the time the next publication will carry.
        view.Heard(address, kMemberJoin, "", kStart + seconds(mPublished));
        return Publish();
    }

    // What a stream that has sent `version` is sent now, as one text.
    std::string SentAfter(std::uint64_t version) const {
        std::string text;
        // The reply may come in several pieces, and they are joined here to compare them as one
        // text.
        for (const std::string_view events : mLatest->EventsSince(version).pieces) text += events;
        return text;
    }
    // The event a stream gets when it is sent the whole view instead of changes.
    std::string WholeView() const { return "event: members\ndata: " + mLatest->MembersJson() + "\n\n"; }

private:
    std::shared_ptr<const PublishedSnapshot> mLatest;
    int mPublished = 0;
};

std::string Address(int i) { return "198.18." + std::to_string(100 + i / 250) + "." + std::to_string(i % 250); }

TEST(PublishedSnapshot, AStreamGetsTheWholeViewFirstThenEachChange) {
    Publications publications;
    const std::uint64_t first = publications.Heard("198.18.0.10");
    // A stream at version 0 has been sent nothing yet, so it gets the whole view.
    EXPECT_EQ(publications.SentAfter(0), publications.WholeView());
    EXPECT_EQ(publications.SentAfter(first), "");
    publications.Heard("198.18.0.11");
    const std::uint64_t third = publications.Heard("198.18.0.12");
    const std::string sent = publications.SentAfter(first);
    // A stream behind by two changes gets only those changes, with no members event.
    EXPECT_EQ(sent.find("event: members"), std::string::npos) << sent;
    EXPECT_LT(sent.find("\"198.18.0.11\""), sent.find("\"198.18.0.12\"")) << "oldest first";
    EXPECT_EQ(publications.SentAfter(third), "");
}

TEST(PublishedSnapshot, AVersionThatChangedNothingShownSendsNothing) {
    Publications publications;
    const std::uint64_t before = publications.Heard("198.18.0.10");
    publications.view.HeardMalformed();
    // A malformed packet still makes a new version, but it carries no change that a stream would
    // be shown.
    EXPECT_GT(publications.Publish(), before);
    EXPECT_EQ(publications.SentAfter(before), "");
}

// A stream behind a view of 1,000 members, and whether it is sent the whole view rather than
// the changes: (what, how the view goes on after the stream's version, the whole view).
TEST(PublishedSnapshot, AStreamBehindGetsTheWholeViewWhenTheChangesAreNotKeptOrWeighMore) {
    // One publication carrying 1000 changes at once.
    const auto everyoneHeardAgain = [](Publications& p) {
        for (int i = 0; i < 1000; ++i) p.view.Heard(Address(i), kMemberJoin, "", kStart + seconds(1));
        p.Publish();
    };
    struct Case {
        const char* what;
        std::function<void(Publications&)> after;
        bool wholeView;
    };
    const Case cases[] = {
        {"a few publications, each of one change",
         [](Publications& p) {
             for (int i = 0; i < 8; ++i) p.Heard("198.18.0.11");
         },
         false},
        {"more publications than are kept",
         [](Publications& p) {
             // One publication more than kKeptBatches, so the stream's version has fallen out of
             // what is kept.
             for (std::size_t i = 0; i <= PublishedSnapshot::kKeptBatches; ++i) p.Heard("198.18.0.11");
         },
         true},
        {"changes that weigh more than the whole view",
         [&](Publications& p) {
             everyoneHeardAgain(p);
             everyoneHeardAgain(p);
         },
         true},
        {"more members changed at once than the view holds",
         [](Publications& p) {
             // One more member than GroupView::kMaxMembers, heard before a single publication.
             for (int i = 0; i <= static_cast<int>(GroupView::kMaxMembers); ++i) {
                 p.view.Heard(Address(1000 + i), kMemberJoin, "", kStart + seconds(1));
             }
             p.Publish();
         },
         true},
    };
    // Each case starts from a fresh view of 1000 members, published once, and the stream stands at
    // that version.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Publications publications;
        for (int i = 0; i < 1000; ++i) publications.view.Heard(Address(i), kMemberJoin, "", kStart);
        const std::uint64_t version = publications.Publish();
        c.after(publications);
        const std::string sent = publications.SentAfter(version);
        EXPECT_EQ(sent == publications.WholeView(), c.wholeView);
        // The whole view begins with the members event at offset 0, and a list of changes never
        // does.
        EXPECT_EQ(sent.find("event: members") == 0, c.wholeView);
    }
}

}  // namespace
}  // namespace tintcheck::tool
