// When `serve` asks for the member list next. After a stall (the process stopped, the machine
// suspended) the missed requests are not sent back to back: three of them in a burst would
// leave members no time to answer, and every member would turn silent at once.
#pragma once

#include <chrono>

namespace tintcheck::tool {

// The request after the one due at `due`, sent at `now`: one interval on, or one interval from
// now when that is already past.
template <class TimePoint, class Duration>
TimePoint NextRequest(TimePoint due, TimePoint now, Duration every) {
    const TimePoint next = due + every;
    return next > now ? next : now + every;
}

}  // namespace tintcheck::tool
