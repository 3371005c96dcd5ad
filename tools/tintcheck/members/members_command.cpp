// `tintcheck members`: its options, their checks, and its help.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "members/member_tally.h"
#include "members/members.h"
#include "os/file_replacement.h"
#include "shared/arguments.h"
#include "shared/common_options.h"
#include "shared/subcommand.h"

namespace tintcheck::tool {

namespace {

// The help's footer, with the first interval taken from kFirstAskInterval, so the text reads
// "again after 250 ms" and follows the constant.
std::string MembersNote() {
    return "\nmembers asks the group for its member list at once, again after " +
           std::to_string(kFirstAskInterval.count()) +
           R"( ms and at doubling
intervals until the wait ends, and announces the client each time. Every agent answers and
greets; a member that answers but never greets is another program, marked "not an agent".
The client itself is never listed: it answers no list request.)";
}

// What a format is, where its name alone does not say.
std::string_view FormatNote(MembersFormat format) {
    // The return after the switch covers a value outside the enumeration.
    switch (format) {
        case MembersFormat::Text:
        case MembersFormat::Json:
            return {};
        case MembersFormat::FileSd:
            return "Prometheus file_sd_configs, with --sd-port";
        case MembersFormat::Ansible:
            return "an inventory";
    }
    return {};
}

// One entry per name in kMembersFormats, with its note in parentheses where it has one, such as a
// name followed by " (an inventory)"; Enumeration joins them with " or ".
std::string FormatHelp() {
    std::vector<std::string> formats;
    for (const auto& [name, format] : kMembersFormats) {
        const std::string_view note = FormatNote(format);
        formats.push_back(std::string(name) + (note.empty() ? "" : " (" + std::string(note) + ")"));
    }
    return Enumeration(formats, " or ");
}

// The options that only some formats take are refused with the others.
void CheckMembersFormat(MembersFormat format, const std::vector<std::string>& sdPorts, const std::string& output,
                        const std::vector<std::string>& sdSubnets) {
    // The first rule broken throws its UsageError, so a run reports one misuse at a time; file-sd
    // needs a port to name its targets.
    if (format == MembersFormat::FileSd && sdPorts.empty()) {
        throw UsageError{"--format file-sd: name the ports to scrape with --sd-port"};
    }
    if (format != MembersFormat::FileSd && !sdPorts.empty()) throw UsageError{"--sd-port: only with --format file-sd"};
    // --output and --sd-subnet apply to both documents for other programs, and are refused with
    // the formats that only print.
    if (!output.empty() && format != MembersFormat::FileSd && format != MembersFormat::Ansible) {
        throw UsageError{"--output: only with --format file-sd or ansible"};
    }
    if (!sdSubnets.empty() && format != MembersFormat::FileSd && format != MembersFormat::Ansible) {
        throw UsageError{"--sd-subnet: only with --format file-sd or ansible"};
    }
}

class MembersCommand final : public Subcommand {
public:
    explicit MembersCommand(CLI::App& command) : Subcommand(command) {
        AddCommon(command, mCommon);
        command.footer(MembersNote());
        // From 500 ms to a day, 86,400,000 ms; the default the help shows is mWaitMilliseconds's
        // starting value, 2500.
        command.add_option("--wait", mWaitMilliseconds, "How long to ask, in milliseconds")
            ->check(CLI::Range(std::int64_t{500}, std::int64_t{86400000}))
            ->capture_default_str();
        // 1 to 1,000,000; left at 0 when not given, which Run reads as no expectation.
        command
            .add_option("--expect", mExpect,
                        "End as soon as this many members are known; fewer at the end is exit status " +
                            std::to_string(kExitIncomplete))
            ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
        AddFormatOptions(command);
    }

    // The group name, the format's options, the output file, the ports and the subnets are checked
    // in this order, and any failure throws before Members opens a session.
    int Run(const std::atomic<bool>& stop) override {
        CheckGroupName(mCommon.group, "--group");
        mOptions.wait = std::chrono::milliseconds(mWaitMilliseconds);
        if (mExpect > 0) mOptions.expect = mExpect;
        // --json and --format exclude each other, so at most one decides; without either,
        // mFormat's "text" is parsed.
        mOptions.format = mJson ? MembersFormat::Json : ParseMembersFormat(mFormat);
        CheckMembersFormat(mOptions.format, mSdPorts, mOptions.output, mSdSubnets);
        // CheckReplaceable runs before Members, so its failure comes before the wait.
        if (!mOptions.output.empty()) CheckReplaceable(mOptions.output);
        for (const std::string& port : mSdPorts) mOptions.sd.ports.push_back(ParsePort(port, "--sd-port"));
        mOptions.sd.subnets = ParseSubnets(mSdSubnets);
        return Members(mCommon, mOptions, stop);
    }

private:
    // What is printed, and where.
    void AddFormatOptions(CLI::App& command) {
        CLI::Option* jsonFlag = command.add_flag("--json", mJson, "Print one JSON document (--format json)");
        command.add_option("--format", mFormat, FormatHelp())->excludes(jsonFlag);
        command.add_option("--sd-port", mSdPorts, "With --format file-sd: a port to scrape on every agent; "
                                                  "may be repeated");
        // --sd-all and --output write straight into mOptions; the other values are converted and
        // checked in Run.
        command.add_flag("--sd-all", mOptions.sd.all, "With --format file-sd: members that are not agents too");
        command.add_option("--sd-subnet", mSdSubnets,
                           "With --format file-sd or ansible: " + SdSubnetHelp("targets or hosts"));
        CLI::Option* outputOption = command.add_option(
            "--output", mOptions.output,
            "With --format file-sd or ansible: the file to replace at once, not standard output");
        // needs makes CLI11 refuse --allow-empty given without --output.
        command
            .add_flag("--allow-empty", mOptions.allowEmpty,
                      "With --output: let an answer of no member replace a file that lists some")
            ->needs(outputOption);
    }

    Common mCommon;
    MembersOptions mOptions;
    // Initialized from mOptions.wait, 2500, which is declared before it and so already
    // constructed; CLI11 shows this value as the default.
    std::int64_t mWaitMilliseconds = mOptions.wait.count();
    // 0 stands for no --expect, since the option's range starts at 1.
    std::size_t mExpect = 0;
    bool mJson = false;
    std::string mFormat = "text";
    std::vector<std::string> mSdPorts;
    std::vector<std::string> mSdSubnets;
};

}  // namespace

// Adds the members subcommand to app with its options and returns the object whose Run executes
// it.
std::unique_ptr<Subcommand> RegisterMembers(CLI::App& app) {
    return std::make_unique<MembersCommand>(
        *app.add_subcommand("members", "Ask the group for its members and list every one that answers"));
}

}  // namespace tintcheck::tool
