// Tells the service manager that supervises the process how it stands, where one listens for it
// (systemd's notification socket): that it is ready to do its job, what it does in words, and,
// to a watchdog, that its loop still turns, so that a loop that no longer turns is restarted.
// Where none listens, each call does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tintcheck::Supervisor {

// Ready to do its job; `status` says what it does, as a person reads it in `systemctl status`.
// Returns 0, or the socket error code (bsd_errors.h) when the service manager could not be told.
std::int32_t Ready(std::string_view status) noexcept;
// What it does now, in words.
std::int32_t Status(std::string_view status) noexcept;
// Called from the loop that does the work, on every pass, and never from another thread, which
// would vouch for a loop that may be stuck: tells the watchdog, twice in each of its periods,
// that the loop still turns. Nothing where no watchdog watches.
void Alive(std::chrono::steady_clock::time_point now) noexcept;
// The same for a process whose work is done by a second loop besides this one: `otherTurned` is
// when that loop last turned, and the watchdog is told only while it did within half a period,
// so that either loop stuck gets the process restarted.
void Alive(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point otherTurned) noexcept;
// When Alive next tells the watchdog, for a loop that sleeps until its next deadline; none where
// no watchdog watches.
std::optional<std::chrono::steady_clock::time_point> NextAlive() noexcept;
// How often the watchdog wants to hear, an hour at most; zero where none watches. A second loop proves that it
// turns at least twice in each half of it.
std::chrono::microseconds WatchdogPeriod() noexcept;

}  // namespace tintcheck::Supervisor
