// What the system's news of its network said: that something changed, and which interfaces it
// concerned, by the system's index, so that a membership held on one of them can be checked.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tintcheck {

struct NetworkNews {
    // Beyond this many interfaces named in one burst, news is taken to concern every interface.
    static constexpr std::size_t kInterfacesNamed = 64;

    bool changed = false;
    bool everyInterface = false;  // the news named none, or some of it was lost
    std::vector<std::uint32_t> interfaces;

    bool Concerns(std::uint32_t index) const {
        return everyInterface || std::find(interfaces.begin(), interfaces.end(), index) != interfaces.end();
    }
    // News of the interface with `index`.
    void Add(std::uint32_t index) {
        changed = true;
        if (everyInterface || Concerns(index)) return;
        if (interfaces.size() == kInterfacesNamed) return AddEvery();
        interfaces.push_back(index);
    }
    // News that may concern any interface.
    void AddEvery() {
        changed = true;
        everyInterface = true;
        interfaces.clear();
    }
    void Add(const NetworkNews& other) {
        if (other.everyInterface) return AddEvery();
        for (const std::uint32_t index : other.interfaces) Add(index);
        changed = changed || other.changed;
    }
};

}  // namespace tintcheck
