// tintcheck: looks at and talks to a discovery group, for the people who run the agent.
//
//   tintcheck members [--group NAME] [--port N] [--wait MS] [--expect N] [--json]
//                     [--format text|json|file-sd|ansible] [--sd-port PORT]... [--sd-all]
//                     [--sd-subnet CIDR]... [--output FILE]
//   tintcheck watch   [--group NAME] [--port N] [--json]
//   tintcheck send    [--group NAME] [--port N] [--to ADDRESS] [--hex] COMMAND DATA
//   tintcheck serve   [--group NAME] [--port N] [--listen ADDRESS:PORT] [--host-name NAME]... [--every SECONDS]
//                     [--sd-port PORT]... [--sd-all] [--sd-subnet CIDR]...
//   tintcheck address NAME
//
// Each subcommand declares and checks its own options, in its own room (shared/subcommand.h).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "membership/fleet_receive_buffer.h"
#include "os/terminal.h"
#include "platform/udp_socket.h"
#include "shared/common_options.h"
#include "shared/errors.h"
#include "shared/session.h"
#include "shared/subcommand.h"

namespace tintcheck::tool {
namespace {

std::atomic<bool> gStop{false};

void StopOnSignal(int) { gStop = true; }

using Subcommands = std::vector<std::unique_ptr<Subcommand>>;

// The general notes at the end of `tintcheck --help`; each subcommand's own are on its help.
std::string ExitNote() {
    return "\nExit status: " + std::to_string(kExitSuccess) + " on success; " + std::to_string(kExitFailure) +
           " when the command failed (a socket, the output); " + std::to_string(kExitUsage) +
           " when the command\nline was refused, and then nothing was sent; " + std::to_string(kExitIncomplete) +
           " when `members --expect N` heard fewer than N\nmembers; " + std::to_string(kExitKept) +
           " when the answers to `members --output FILE` listed no member and FILE was kept.";
}

constexpr const char* kCaptureNote = R"(
On a machine whose agent holds the group's port, members, watch and serve read the group's
traffic from a packet capture (Linux, needs CAP_NET_RAW) and ask from a port of the system's
choosing; the agent there receives the answers too and greets each answering member once.)";

std::string ReceiveBufferNote() {
    // Debian's own cap, where nothing raised it.
    constexpr std::int32_t kUsualCap = 212992;
    const std::string asked = std::to_string(Session::kReceiveBuffer);
    return "\nThe client asks for a receive buffer of " + std::to_string(Session::kReceiveBuffer >> 20) +
           " MiB, so that a fleet answering at once loses\nnothing; without CAP_NET_ADMIN the system caps it at " +
           std::string(UDPSocket::ReceiveBufferCap()) + " (often " + std::to_string(kUsualCap >> 10) +
           " KiB, enough\nfor some " + std::to_string(MembersHeldBy(kUsualCap)) + " members): sysctl -w " +
           std::string(UDPSocket::ReceiveBufferCap()) + "=" + asked + " lifts the cap.";
}

// In the order of `tintcheck --help`.
Subcommands Register(CLI::App& app) {
    Subcommands subcommands;
    for (const auto registration : {RegisterMembers, RegisterWatch, RegisterSend, RegisterServe, RegisterAddress}) {
        subcommands.push_back(registration(app));
    }
    return subcommands;
}

// Refuses a first word that names no subcommand, which the parser would report obscurely.
void CheckSubcommand(int argc, char** argv, const Subcommands& subcommands) {
    std::vector<std::string> names;
    for (const auto& subcommand : subcommands) names.push_back(subcommand->Name());
    const std::string known = Enumeration(names, ", ");
    if (argc < 2) throw UsageError{"a subcommand is required (" + known + "); see tintcheck --help"};
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.starts_with("-")) continue;
        if (std::find(names.begin(), names.end(), word) == names.end()) {
            throw UsageError{"unknown subcommand '" + word + "' (" + known + ")"};
        }
        return;
    }
}

int Run(int argc, char** argv) {
    CLI::App app{"Looks at and talks to a tintCHECK discovery group.", "tintcheck"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tintcheck ") + TINTCHECK_VERSION);
    app.footer(ExitNote() + "\n" + kCaptureNote + "\n" + ReceiveBufferNote());
    const Subcommands subcommands = Register(app);

    try {
        CheckSubcommand(argc, argv, subcommands);
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::fprintf(stderr, "tintcheck: %s\n", error.what());
        return kExitUsage;
    }

    std::signal(SIGINT, StopOnSignal);
    std::signal(SIGTERM, StopOnSignal);
    ReportClosedPipesAsErrors();
    for (const auto& subcommand : subcommands) {
        if (subcommand->Chosen()) return subcommand->Run(gStop);
    }
    return kExitUsage;  // the parser requires one subcommand: not reached
}

}  // namespace

int Main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "tintcheck: %s\n", error.reason.c_str());
        return kExitUsage;
    } catch (const CommandFailure& failure) {
        std::fprintf(stderr, "tintcheck: %s\n", failure.reason.c_str());
        return kExitFailure;
    } catch (const OutputError& error) {
        std::fprintf(stderr, "tintcheck: %s\n", error.reason.c_str());
        return kExitFailure;
    }
}

}  // namespace tintcheck::tool

int main(int argc, char** argv) { return tintcheck::tool::Main(argc, argv); }
