// `tintcheck serve`: its options, their checks, and its help.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "serve/group_view.h"
#include "serve/serve.h"
#include "shared/arguments.h"
#include "shared/common_options.h"
#include "shared/subcommand.h"

namespace tintcheck::tool {

namespace {

// The silence threshold is spelled from GroupView::kSilentAfterRequests, so the help follows that
// constant.
std::string ServeNote() {
    return R"(
serve keeps a table of every member it hears and asks for the member list every --every
seconds; a member that answers none of the last )" +
           CountInWords(GroupView::kSilentAfterRequests) + R"( requests turns silent, one that
announces its departure is left. It serves, on loopback unless --listen names another address:
/ (a live page), /members.json, /metrics (Prometheus), /healthz and /events (Server-Sent Events),
to requests whose Host is its address, localhost or a --host-name. With --sd-port, /sd lists
every present agent as Prometheus targets (http_sd_configs), ADDRESS:PORT for each port;
--sd-subnet keeps the targets inside the fleet's subnets, so that forged sources are never
scraped.)";
}

// Each option is bound to a member here when CLI11 registers it; Run turns the parsed strings into
// ServeOptions and hands them to Serve.
class ServeCommand final : public Subcommand {
public:
    explicit ServeCommand(CLI::App& command) : Subcommand(command) {
        AddCommon(command, mCommon);
        command.footer(ServeNote());
        command
            .add_option("--listen", mListen,
                        "Address and port of the HTTP server; another address than loopback "
                        "opens it to the network")
            ->capture_default_str();
        command.add_option("--host-name", mHostNames,
                           "A name that the HTTP server answers to, besides its address and "
                           "localhost (other Host headers get 421); may be repeated");
        // Between one request a second and one an hour; the default shown is mEverySeconds, taken
        // from ServeOptions' 10 seconds.
        command.add_option("--every", mEverySeconds, "Seconds between list requests")
            ->check(CLI::Range(std::int64_t{1}, std::int64_t{3600}))
            ->capture_default_str();
        command.add_option("--trusted-proxy", mTrustedProxies,
                           "The IPv4 address of a reverse proxy in front: the connections it opens count "
                           "as those of the client that X-Forwarded-For names; may be repeated");
        AddSdOptions(command);
    }

    int Run(const std::atomic<bool>& stop) override {
        CheckGroupName(mCommon.group, "--group");
        std::tie(mOptions.address, mOptions.port) = ParseListenAddress(mListen);
        mOptions.every = std::chrono::seconds(mEverySeconds);
        // Each --host-name, --sd-port and --trusted-proxy is checked in turn, and the first bad
        // value stops the command before anything listens.
        for (const std::string& hostName : mHostNames) mOptions.hostNames.push_back(ParseHostName(hostName));
        for (const std::string& port : mSdPorts) mOptions.sd.ports.push_back(ParsePort(port, "--sd-port"));
        for (const std::string& proxy : mTrustedProxies) {
            const auto address = ParseStrictDottedQuad(proxy);
            if (!address) throw UsageError{"--trusted-proxy: '" + proxy + "' is not an IPv4 address"};
            mOptions.trustedProxies.push_back(*address);
        }
        mOptions.sd.subnets = ParseSubnets(mSdSubnets);
        // Subnets only narrow the targets of --sd-port, so without a port they are refused.
        if (!mSdSubnets.empty() && mSdPorts.empty()) throw UsageError{"--sd-subnet: only with --sd-port"};
        // The observer is named in the labels as its clients reach it.
        mOptions.sd.observer =
            (mHostNames.empty() ? mOptions.address : mHostNames.front()) + ":" + std::to_string(mOptions.port);
        // Serve runs until `stop` is set and returns the exit status.
        return Serve(mCommon, mOptions, stop);
    }

private:
    // What /sd lists.
    void AddSdOptions(CLI::App& command) {
        // Kept as strings and parsed in Run by ParsePort, which is told the option's name.
        command.add_option("--sd-port", mSdPorts,
                           "A port to scrape on every present agent, listed at /sd for Prometheus's "
                           "http_sd_configs; may be repeated (without it, /sd answers 404)");
        // Bound straight into mOptions.sd.all, so it needs no step in Run.
        command.add_flag("--sd-all", mOptions.sd.all,
                         "List at /sd silent and left members and those that are not agents too, labelled so");
        command.add_option("--sd-subnet", mSdSubnets, "With --sd-port: " + SdSubnetHelp("targets at /sd"));
    }

    Common mCommon;
    ServeOptions mOptions;
    // Starts at kDefaultListen, which capture_default_str shows in the help.
    std::string mListen{kDefaultListen};
    // Declared after mOptions so it reads the already initialised default of every; members are
    // initialised in declaration order.
    std::int64_t mEverySeconds = mOptions.every.count();
    std::vector<std::string> mHostNames;
    std::vector<std::string> mSdPorts;
    std::vector<std::string> mSdSubnets;
    std::vector<std::string> mTrustedProxies;
};

}  // namespace

// The returned command must outlive parsing and Run: CLI11 writes each option into that command's
// members.
std::unique_ptr<Subcommand> RegisterServe(CLI::App& app) {
    return std::make_unique<ServeCommand>(*app.add_subcommand(
        "serve",
        "Stay on the group, ask for the member list every few seconds, and serve a live page, JSON and "
        "Prometheus metrics over HTTP"));
}

}  // namespace tintcheck::tool
