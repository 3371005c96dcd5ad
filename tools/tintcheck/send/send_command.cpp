// `tintcheck send`: its options, their checks, and its help.
#include <cstdint>
#include <string>

#include "messaging/message_packet.h"
#include "send/send.h"
#include "shared/arguments.h"
#include "shared/common_options.h"
#include "shared/subcommand.h"

namespace tintcheck::tool {

namespace {

// The help shows this as its footer; the raw string starts with a line feed, which sets the note
// apart from the option list.
constexpr const char* kSendNote = R"(
send always sends from a port of the system's choosing.)";

class SendCommand final : public Subcommand {
public:
    explicit SendCommand(CLI::App& command) : Subcommand(command) {
        AddCommon(command, mCommon);
        command.footer(kSendNote);
        // The Option is kept so that Run can tell an explicit --to, even an empty one that
        // ParseDestination then judges, from no --to at all, which means the whole group.
        mToOption = command.add_option("--to", mTo,
                                       "A member's IPv4 address or host name; the whole group when left out");
        command.add_flag("--hex", mHex, "DATA is written as pairs of hexadecimal digits");
        command.add_option("COMMAND", mCommand, "Command code (a signed 32-bit number)")->required();
        command.add_option("DATA", mData, "The message data")->required();
    }

    int Run(const std::atomic<bool>&) override {
        CheckGroupName(mCommon.group, "--group");
        // With --hex, DATA is decoded first, so the size limit below counts the decoded bytes, not
        // the hex digits.
        const std::string bytes = mHex ? ParseHexData(mData) : mData;
        // The payload is what a packet of kLargestPacket bytes leaves after its header, so the
        // message must fit in one datagram.
        if (bytes.size() > static_cast<std::size_t>(kLargestPacket - kPacketHeaderSize)) {
            throw UsageError{"DATA: one datagram carries at most " +
                             std::to_string(kLargestPacket - kPacketHeaderSize) + " bytes"};
        }
        // The code is parsed only after DATA passes its checks, so a bad DATA is reported before a
        // bad COMMAND.
        const std::int32_t code = ParseCommandCode(mCommand);
        return Send(mCommon, mToOption->count() > 0 ? ParseDestination(mTo) : std::string(), code, bytes);
    }

private:
    Common mCommon;
    std::string mTo;
    CLI::Option* mToOption = nullptr;
    bool mHex = false;
    std::string mCommand;
    std::string mData;
};

}  // namespace

// CLI11 binds the options to this object's members, so the returned SendCommand must outlive
// parsing and Run.
std::unique_ptr<Subcommand> RegisterSend(CLI::App& app) {
    return std::make_unique<SendCommand>(
        *app.add_subcommand("send", "Send one application message to the group or to one member"));
}

}  // namespace tintcheck::tool
