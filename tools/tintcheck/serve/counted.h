// Counts itself among the open connections (or streams) while it lives.
#pragma once

#include <atomic>
#include <cstddef>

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

}  // namespace tintcheck::tool
