// The application host's needs on POSIX systems.
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/bsd_error_numbers.h"
#include "platform/os/host_system.h"
#include "platform/os/system_errors.h"

namespace tintcheck::os {

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

void WriteStandardError(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void WriteEventLog(const std::string&, std::string_view text, bool) noexcept {
    WriteStandardError(text);
    WriteStandardError("\n");
}

namespace {
volatile std::sig_atomic_t gStopRequested = 0;

void OnStopSignal(int) { gStopRequested = 1; }
}  // namespace

void CatchStopSignal() noexcept {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a system call under way goes on; the loop sees the stop after it
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() noexcept { return gStopRequested != 0; }

std::int32_t NotifyServiceManager(std::string_view state) noexcept {
    const char* const socketName = std::getenv("NOTIFY_SOCKET");
    if (socketName == nullptr || socketName[0] == '\0') return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketName);
    if ((socketName[0] != '/' && socketName[0] != '@') || length >= sizeof address.sun_path) return kBsd_EINVAL;
    std::memcpy(address.sun_path, socketName, length);
    socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (socketName[0] == '@') {
        address.sun_path[0] = '\0';  // the abstract namespace: the name is exactly these bytes
    } else {
        ++addressLength;  // a path ends with its NUL
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return BsdFromSystemError(errno);
    const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), addressLength);
    const std::int32_t error = sent < 0 ? BsdFromSystemError(errno) : 0;
    close(fd);
    return error;
}

std::chrono::microseconds WatchdogPeriod() noexcept {
    const char* const period = std::getenv("WATCHDOG_USEC");
    if (period == nullptr) return {};
    if (const char* const pid = std::getenv("WATCHDOG_PID"); pid != nullptr && std::atol(pid) != getpid()) return {};
    std::uint64_t microseconds = 0;
    const char* const end = period + std::strlen(period);
    const auto [stop, error] = std::from_chars(period, end, microseconds);
    if (stop != end) return {};
    // A period past what the clock holds is a long one, not none: it saturates.
    constexpr auto kLongest = static_cast<std::uint64_t>(std::chrono::microseconds::max().count());
    if (error == std::errc::result_out_of_range || microseconds > kLongest) return std::chrono::microseconds::max();
    return std::chrono::microseconds(microseconds);
}

void SleepMilliseconds(std::int32_t milliseconds) noexcept {
    // A zero wait only gives other threads their turn. As a sleep it would cost a timer, which
    // the kernel's timer slack stretches to some 50 microseconds, in every pass of a tight
    // DoEvents(0) loop.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal that interrupts the sleep does not shorten it.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace tintcheck::os
