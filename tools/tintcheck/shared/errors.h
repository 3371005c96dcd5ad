// How a command of the client fails, and the exit status that main gives each failure. Every
// failure carries `reason`, one line for the user.
#pragma once

#include <string>

namespace tintcheck::tool {

// A failure that ends the command: a socket, the capture, the HTTP server.
struct CommandFailure {
    std::string reason;
};

// A command line that cannot be carried out.
struct UsageError {
    std::string reason;
};

// Standard output could not be written (a full disk, a closed pipe).
struct OutputError {
    std::string reason;
};

// Exit statuses, as --help and docs/client.md give them.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;     // the command failed: a socket, the output
inline constexpr int kExitUsage = 2;       // the command line was refused; nothing was sent
inline constexpr int kExitIncomplete = 3;  // members: fewer members answered than --expect named
inline constexpr int kExitKept = 4;        // members: the answers listed nobody, and --output kept its file

}  // namespace tintcheck::tool
