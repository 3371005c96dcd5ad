// A subcommand of the client as main sees it: the options it declared on its own part of the
// command line, and what it does with them once they are parsed. Each subcommand registers
// itself from a file of its own, so that main only builds the app, registers, parses and
// dispatches.
#pragma once

#include <CLI/CLI.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace tintcheck::tool {

class Subcommand {
public:
    explicit Subcommand(CLI::App& command) : mCommand(command) {}
    virtual ~Subcommand() = default;
    // The options are bound to the object's own fields: it stays where it was made.
    Subcommand(const Subcommand&) = delete;
    Subcommand& operator=(const Subcommand&) = delete;

    std::string Name() const { return mCommand.get_name(); }
    // Whether the command line named this subcommand.
    bool Chosen() const { return mCommand.parsed(); }

    // Checks what the options say, raising UsageError at the first thing refused (before
    // anything is sent), then carries the subcommand out; returns the exit status.
    virtual int Run(const std::atomic<bool>& stop) = 0;

private:
    CLI::App& mCommand;
};

// Each adds its subcommand, with its options and its help, to `app`.
std::unique_ptr<Subcommand> RegisterMembers(CLI::App& app);
std::unique_ptr<Subcommand> RegisterWatch(CLI::App& app);
std::unique_ptr<Subcommand> RegisterSend(CLI::App& app);
std::unique_ptr<Subcommand> RegisterServe(CLI::App& app);
std::unique_ptr<Subcommand> RegisterAddress(CLI::App& app);

}  // namespace tintcheck::tool
