// Counts itself among the open connections (or streams) while it lives.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>

#include "serve/forwarded_for.h"

namespace tintcheck::tool {

class Counted {
public:
    explicit Counted(std::atomic<std::size_t>& count) : mCount(count) { ++mCount; }
    ~Counted() { --mCount; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<std::size_t>& mCount;
};

// Open connections by source. The server's thread alone touches it.
using SourceCounts = std::map<Source, std::size_t>;

// Counts itself among its source's open connections while it lives.
class CountedFrom {
public:
    CountedFrom(SourceCounts& counts, const Source& source) : mCounts(counts), mSource(source) { ++mCounts[source]; }
    ~CountedFrom() {
        if (const auto found = mCounts.find(mSource); found != mCounts.end() && --found->second == 0) {
            mCounts.erase(found);
        }
    }
    CountedFrom(const CountedFrom&) = delete;
    CountedFrom& operator=(const CountedFrom&) = delete;

private:
    SourceCounts& mCounts;
    Source mSource;
};

}  // namespace tintcheck::tool
