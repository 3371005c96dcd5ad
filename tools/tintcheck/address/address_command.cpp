// `tintcheck address`: prints the multicast address of a group name, and needs nothing else.
#include <string>

#include "messaging/group_address.h"
#include "shared/arguments.h"
#include "shared/output.h"
#include "shared/subcommand.h"

namespace tintcheck::tool {

namespace {

class AddressCommand final : public Subcommand {
public:
    explicit AddressCommand(CLI::App& command) : Subcommand(command) {
        command.footer("");
        command.add_option("NAME", mName, "Group name")->required();
    }

    int Run(const std::atomic<bool>&) override {
        CheckGroupName(mName, "NAME");
        Line(HashGroupNameToIP(mName));
        return kExitSuccess;
    }

private:
    std::string mName;
};

}  // namespace

std::unique_ptr<Subcommand> RegisterAddress(CLI::App& app) {
    return std::make_unique<AddressCommand>(
        *app.add_subcommand("address", "Print the multicast address of a group name"));
}

}  // namespace tintcheck::tool
