// What the application host needs of the operating system. One implementation per OS
// (host_system_posix.cpp, host_system_windows.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tintcheck::os {

// The process's command line as an argument array; element 0 names the program.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Writes the bytes unchanged (no line-end translation) and unbuffered.
void WriteStandardError(std::string_view text) noexcept;

// Writes one entry, an error or an information, to the system's event log under `source`.
// Where the system has no such log, the text goes to standard error instead.
void WriteEventLog(const std::string& source, std::string_view text, bool isError) noexcept;

// From now on the service manager's stop, where the system stops a supervised program with a
// signal (SIGTERM on POSIX), asks the application to end cleanly instead of killing the process;
// StopRequested tells when it came. Nothing where the system stops services otherwise.
void CatchStopSignal() noexcept;
bool StopRequested() noexcept;

// Sends `state` (lines such as "READY=1") to the service manager that supervises the process, where
// one listens: systemd's notification protocol, one datagram to the Unix socket that
// $NOTIFY_SOCKET names, by path or in the abstract namespace ("@..."). 0 when sent or when none
// listens; else the error in the BSD numbering.
std::int32_t NotifyServiceManager(std::string_view state) noexcept;
// How often the service manager's watchdog wants to hear that the process is alive
// ($WATCHDOG_USEC, unless $WATCHDOG_PID names another process); zero where none watches it.
std::chrono::microseconds WatchdogPeriod() noexcept;

// Blocks the calling thread for the whole time, whatever arrives meanwhile; zero only lets other
// threads run.
void SleepMilliseconds(std::int32_t milliseconds) noexcept;

}  // namespace tintcheck::os
