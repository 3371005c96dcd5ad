// `tintcheck watch`: its options.
#include "shared/arguments.h"
#include "shared/common_options.h"
#include "shared/subcommand.h"
#include "watch/watch.h"

namespace tintcheck::tool {

namespace {

class WatchCommand final : public Subcommand {
public:
    // Binds the shared group and port options and --json to this object's fields, which Run reads
    // after parsing.
    explicit WatchCommand(CLI::App& command) : Subcommand(command) {
        AddCommon(command, mCommon);
        command.footer("");
        command.add_flag("--json", mJson, "Print one JSON document per line");
    }

    int Run(const std::atomic<bool>& stop) override {
        // The group name is refused here, before Watch binds, joins or sends anything.
        CheckGroupName(mCommon.group, "--group");
        return Watch(mCommon, mJson, stop);
    }

private:
    Common mCommon;
    bool mJson = false;
};

}  // namespace

// The options write into the returned object's fields, so it must stay alive until Run is done.
std::unique_ptr<Subcommand> RegisterWatch(CLI::App& app) {
    return std::make_unique<WatchCommand>(
        *app.add_subcommand("watch", "Stay on the group and print each message until interrupted"));
}

}  // namespace tintcheck::tool
