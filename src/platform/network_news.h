// What the system's news of its network said: that something changed, so that the group's route
// is looked up again, and which interfaces may have lost the memberships held on them (deleted,
// made anew, their address changed), by the system's index, so that a membership held on one of
// them is made again. News that moves nothing (a route elsewhere, promiscuity, an alias, a flag
// that leaves the link up) names no interface.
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
    bool everyInterface = false;  // news of an unknown kind, or some of it was lost
    std::vector<std::uint32_t> interfaces;

    bool Concerns(std::uint32_t index) const {
        return everyInterface || std::find(interfaces.begin(), interfaces.end(), index) != interfaces.end();
    }
    // News that the interface with `index` may have lost its memberships.
    void Add(std::uint32_t index) {
        changed = true;
        if (everyInterface || Concerns(index)) return;
        if (interfaces.size() == kInterfacesNamed) return AddEvery();
        interfaces.push_back(index);
    }
    // News that changed something, but unmade no membership.
    void AddChange() { changed = true; }
    // News that may have unmade the memberships of any interface.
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
