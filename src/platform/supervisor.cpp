#include "platform/supervisor.h"

#include <algorithm>
#include <string>

#include "platform/bsd_errors.h"
#include "platform/os/host_system.h"

namespace tintcheck::Supervisor {

namespace {

// One line of the protocol: KEY=VALUE, with the value on one line.
std::string StatusLine(std::string_view status) {
    std::string line = "STATUS=";
    for (const char c : status) line += c == '\n' ? ' ' : c;
    return line;
}

std::int32_t Tell(const std::string& state) noexcept { return SocketErrorFromBsd(os::NotifyServiceManager(state)); }

}  // namespace

std::int32_t Ready(std::string_view status) noexcept {
    try {
        return Tell("READY=1\n" + StatusLine(status));
    } catch (...) {
        return kOutOfResources;
    }
}

std::int32_t Status(std::string_view status) noexcept {
    try {
        return Tell(StatusLine(status));
    } catch (...) {
        return kOutOfResources;
    }
}

std::chrono::microseconds WatchdogPeriod() noexcept {
    // However long the watchdog's period, it hears from the loop at least every half hour: the
    // next time stays far from where the clock overflows.
    static const std::chrono::microseconds period = std::min<std::chrono::microseconds>(os::WatchdogPeriod(),
                                                                                       std::chrono::hours(1));
    return period;
}

void Alive(std::chrono::steady_clock::time_point now) noexcept { Alive(now, now); }

namespace {
std::chrono::steady_clock::time_point gWatchdogDue{};  // when the watchdog is to hear next
}  // namespace

std::optional<std::chrono::steady_clock::time_point> NextAlive() noexcept {
    if (WatchdogPeriod().count() <= 0) return std::nullopt;
    return gWatchdogDue;
}

void Alive(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point otherTurned) noexcept {
    auto& due = gWatchdogDue;
    const std::chrono::microseconds period = WatchdogPeriod();
    if (period.count() <= 0 || now < due || now - otherTurned > period / 2) return;
    due = now + period / 2;
    static_cast<void>(os::NotifyServiceManager("WATCHDOG=1"));
}

}  // namespace tintcheck::Supervisor
