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
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <tuple>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "messaging/group_address.h"
#include "messaging/message_packet.h"
#include "output.h"
#include "terminal.h"

namespace tintcheck::tool {
namespace {

std::atomic<bool> gStop{false};

void StopOnSignal(int) { gStop = true; }

constexpr std::array kSubcommands{"members", "watch", "send", "serve", "address"};

// The notes at the end of each --help: the general ones on `tintcheck --help`, each
// subcommand's own on its help.
constexpr const char* kExitNote = R"(
Exit status: 0 on success; 1 when the command failed (a socket, the output); 2 when the command
line was refused, and then nothing was sent; 3 when `members --expect N` heard fewer than N
members; 4 when no member answered `members --output FILE` and FILE was kept.)";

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
           std::string(UDPSocket::ReceiveBufferCap()) + " (often 208 KiB, enough\nfor some " +
           std::to_string(MembersHeldBy(kUsualCap)) + " members): sysctl -w " +
           std::string(UDPSocket::ReceiveBufferCap()) + "=" + asked + " lifts the cap.";
}

constexpr const char* kMembersNote = R"(
members asks the group for its member list at once, again after 250 ms and at doubling
intervals until the wait ends, and announces the client each time. Every agent answers and
greets; a member that answers but never greets is another program, marked "not an agent".
The client itself is never listed: it answers no list request.)";

constexpr const char* kSendNote = R"(
send always sends from a port of the system's choosing.)";

constexpr const char* kServeNote = R"(
serve keeps a table of every member it hears and asks for the member list every --every
seconds; a member that answers none of the last three requests turns silent, one that
announces its departure is left. It serves, on loopback unless --listen names another address:
/ (a live page), /members.json, /metrics (Prometheus), /healthz and /events (Server-Sent Events),
to requests whose Host is its address, localhost or a --host-name. With --sd-port, /sd lists
every present agent as Prometheus targets (http_sd_configs), ADDRESS:PORT for each port;
--sd-subnet keeps the targets inside the fleet's subnets, so that forged sources are never
scraped.)";

// Refuses a first word that names no subcommand, which the parser would report obscurely.
void CheckSubcommand(int argc, char** argv) {
    if (argc < 2) {
        throw UsageError{"a subcommand is required (members, watch, send, serve, address); see tintcheck --help"};
    }
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.starts_with("-")) continue;
        if (std::find(kSubcommands.begin(), kSubcommands.end(), word) == kSubcommands.end()) {
            throw UsageError{"unknown subcommand '" + word + "' (members, watch, send, serve, address)"};
        }
        return;
    }
}

// The options that only some formats take are refused with the others.
void CheckMembersFormat(MembersFormat format, const std::vector<std::string>& sdPorts, const std::string& output,
                        const std::vector<std::string>& sdSubnets) {
    if (format == MembersFormat::FileSd && sdPorts.empty()) {
        throw UsageError{"--format file-sd: name the ports to scrape with --sd-port"};
    }
    if (format != MembersFormat::FileSd && !sdPorts.empty()) throw UsageError{"--sd-port: only with --format file-sd"};
    if (!output.empty() && format != MembersFormat::FileSd && format != MembersFormat::Ansible) {
        throw UsageError{"--output: only with --format file-sd or ansible"};
    }
    if (!sdSubnets.empty() && format != MembersFormat::FileSd && format != MembersFormat::Ansible) {
        throw UsageError{"--sd-subnet: only with --format file-sd or ansible"};
    }
}

// What each --sd-subnet names, every one checked before anything is sent.
std::vector<Subnet> ParseSubnets(const std::vector<std::string>& texts) {
    std::vector<Subnet> subnets;
    for (const std::string& text : texts) subnets.push_back(ParseSubnet(text));
    return subnets;
}

std::string SdSubnetHelp(const std::string& what) {
    return "Only addresses inside this subnet (ADDRESS/LENGTH, as in 198.18.0.0/15) become " + what +
           "; may be repeated (without it, every address does)";
}

void AddCommon(CLI::App& command, Common& common) {
    command.add_option("--group", common.group, "Group name")->capture_default_str();
    command.add_option("--port", common.port, "UDP port of the group")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
}

int Run(int argc, char** argv) {
    CLI::App app{"Looks at and talks to a tintCHECK discovery group.", "tintcheck"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tintcheck ") + TINTCHECK_VERSION);
    app.footer(std::string(kExitNote) + "\n" + kCaptureNote + "\n" + ReceiveBufferNote());

    Common common;
    MembersOptions membersOptions;
    std::int64_t waitMilliseconds = membersOptions.wait.count();
    std::size_t expect = 0;
    CLI::App* members = app.add_subcommand("members", "Ask the group for its members and list every one that answers");
    AddCommon(*members, common);
    members->footer(kMembersNote);
    members->add_option("--wait", waitMilliseconds, "How long to ask, in milliseconds")
        ->check(CLI::Range(std::int64_t{500}, std::int64_t{86400000}))
        ->capture_default_str();
    members
        ->add_option("--expect", expect,
                     "End as soon as this many members are known; fewer at the end is exit status 3")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
    bool membersJson = false;
    CLI::Option* jsonFlag = members->add_flag("--json", membersJson, "Print one JSON document (--format json)");
    std::string format = "text";
    members
        ->add_option("--format", format,
                     "text, json, file-sd (Prometheus file_sd_configs, with --sd-port) or ansible (an inventory)")
        ->excludes(jsonFlag);
    std::vector<std::string> membersSdPorts;
    members->add_option("--sd-port", membersSdPorts, "With --format file-sd: a port to scrape on every agent; "
                                                     "may be repeated");
    members->add_flag("--sd-all", membersOptions.sd.all, "With --format file-sd: members that are not agents too");
    std::vector<std::string> membersSdSubnets;
    members->add_option("--sd-subnet", membersSdSubnets,
                        "With --format file-sd or ansible: " + SdSubnetHelp("targets or hosts"));
    CLI::Option* outputOption = members->add_option(
        "--output", membersOptions.output,
        "With --format file-sd or ansible: the file to replace at once, not standard output");
    members
        ->add_flag("--allow-empty", membersOptions.allowEmpty,
                   "With --output: let an answer of no member replace a file that lists some")
        ->needs(outputOption);

    bool watchJson = false;
    CLI::App* watch = app.add_subcommand("watch", "Stay on the group and print each message until interrupted");
    AddCommon(*watch, common);
    watch->footer("");
    watch->add_flag("--json", watchJson, "Print one JSON document per line");

    std::string to;
    std::string command;
    std::string data;
    bool hex = false;
    CLI::App* send = app.add_subcommand("send", "Send one application message to the group or to one member");
    AddCommon(*send, common);
    send->footer(kSendNote);
    CLI::Option* toOption =
        send->add_option("--to", to, "A member's IPv4 address or host name; the whole group when left out");
    send->add_flag("--hex", hex, "DATA is written as pairs of hexadecimal digits");
    send->add_option("COMMAND", command, "Command code (a signed 32-bit number)")->required();
    send->add_option("DATA", data, "The message data")->required();

    ServeOptions serveOptions;
    std::string listen(kDefaultListen);
    std::int64_t everySeconds = serveOptions.every.count();
    CLI::App* serve = app.add_subcommand(
        "serve",
        "Stay on the group, ask for the member list every few seconds, and serve a live page, JSON and "
        "Prometheus metrics over HTTP");
    AddCommon(*serve, common);
    serve->footer(kServeNote);
    serve
        ->add_option("--listen", listen,
                     "Address and port of the HTTP server; another address than loopback "
                     "opens it to the network")
        ->capture_default_str();
    std::vector<std::string> hostNames;
    serve->add_option("--host-name", hostNames,
                      "A name that the HTTP server answers to, besides its address and "
                      "localhost (other Host headers get 421); may be repeated");
    serve->add_option("--every", everySeconds, "Seconds between list requests")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{3600}))
        ->capture_default_str();
    std::vector<std::string> sdPorts;
    serve->add_option("--sd-port", sdPorts,
                      "A port to scrape on every present agent, listed at /sd for Prometheus's "
                      "http_sd_configs; may be repeated (without it, /sd answers 404)");
    serve->add_flag("--sd-all", serveOptions.sd.all,
                    "List at /sd silent and left members and those that are not agents too, labelled so");
    std::vector<std::string> sdSubnets;
    serve->add_option("--sd-subnet", sdSubnets, "With --sd-port: " + SdSubnetHelp("targets at /sd"));

    std::string name;
    CLI::App* address = app.add_subcommand("address", "Print the multicast address of a group name");
    address->footer("");
    address->add_option("NAME", name, "Group name")->required();

    try {
        CheckSubcommand(argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::fprintf(stderr, "tintcheck: %s\n", error.what());
        return kExitUsage;
    }

    std::signal(SIGINT, StopOnSignal);
    std::signal(SIGTERM, StopOnSignal);
    ReportClosedPipesAsErrors();
    if (*address) {
        CheckGroupName(name, "NAME");
        Line(HashGroupNameToIP(name));
        return kExitSuccess;
    }
    CheckGroupName(common.group, "--group");
    if (*members) {
        membersOptions.wait = std::chrono::milliseconds(waitMilliseconds);
        if (expect > 0) membersOptions.expect = expect;
        membersOptions.format = membersJson ? MembersFormat::Json : ParseMembersFormat(format);
        CheckMembersFormat(membersOptions.format, membersSdPorts, membersOptions.output, membersSdSubnets);
        for (const std::string& port : membersSdPorts) membersOptions.sd.ports.push_back(ParsePort(port, "--sd-port"));
        membersOptions.sd.subnets = ParseSubnets(membersSdSubnets);
        return Members(common, membersOptions, gStop);
    }
    if (*watch) return Watch(common, watchJson, gStop);
    if (*serve) {
        std::tie(serveOptions.address, serveOptions.port) = ParseListenAddress(listen);
        serveOptions.every = std::chrono::seconds(everySeconds);
        for (const std::string& hostName : hostNames) serveOptions.hostNames.push_back(ParseHostName(hostName));
        for (const std::string& port : sdPorts) serveOptions.sd.ports.push_back(ParsePort(port, "--sd-port"));
        serveOptions.sd.subnets = ParseSubnets(sdSubnets);
        if (!sdSubnets.empty() && sdPorts.empty()) throw UsageError{"--sd-subnet: only with --sd-port"};
        // The observer is named in the labels as its clients reach it.
        serveOptions.sd.observer = (hostNames.empty() ? serveOptions.address : hostNames.front()) + ":" +
                                   std::to_string(serveOptions.port);
        return Serve(common, serveOptions, gStop);
    }
    const std::string bytes = hex ? ParseHexData(data) : data;
    if (bytes.size() > static_cast<std::size_t>(kLargestPacket - kPacketHeaderSize)) {
        throw UsageError{"DATA: one datagram carries at most " + std::to_string(kLargestPacket - kPacketHeaderSize) +
                         " bytes"};
    }
    const std::int32_t code = ParseCommandCode(command);
    return Send(common, toOption->count() > 0 ? ParseDestination(to) : std::string(), code, bytes);
}

}  // namespace

int Main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "tintcheck: %s\n", error.reason.c_str());
        return kExitUsage;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "tintcheck: %s\n", failure.reason.c_str());
        return kExitFailure;
    } catch (const OutputError& error) {
        std::fprintf(stderr, "tintcheck: %s\n", error.reason.c_str());
        return kExitFailure;
    }
}

}  // namespace tintcheck::tool

int main(int argc, char** argv) { return tintcheck::tool::Main(argc, argv); }
