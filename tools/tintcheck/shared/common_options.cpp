/*
 * Registers --group and --port on a CLI11 command, and builds help text for --sd-subnet, small
 * counts and joined lists.
 */
#include "shared/common_options.h"

#include <array>

namespace tintcheck::tool {

void AddCommon(CLI::App& command, Common& common) {
    // Both options bind to the fields of `common`, which CLI11 fills while parsing.
    // capture_default_str shows their current values as defaults in the help.
    command.add_option("--group", common.group, "Group name")->capture_default_str();
    command.add_option("--port", common.port, "UDP port of the group")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
}

std::string SdSubnetHelp(const std::string& what) {
    return "only addresses inside this subnet (ADDRESS/LENGTH, as in 198.18.0.0/15) become " + what +
           "; may be repeated (without it, every address does)";
}

std::string CountInWords(int count) {
    constexpr std::array<const char*, 13> kWords{"zero", "one", "two",   "three", "four",   "five",  "six",
                                                 "seven", "eight", "nine", "ten",   "eleven", "twelve"};
    // Negative counts and counts past twelve fall back to digits, so 13 gives "13".
    if (count < 0 || count >= static_cast<int>(kWords.size())) return std::to_string(count);
    return kWords[static_cast<std::size_t>(count)];
}

std::string Enumeration(const std::vector<std::string>& items, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Example: {"a","b","c"} with " or " gives "a, b or c". One item gives itself, and none
        // gives the empty string.
        if (i > 0) text += i + 1 == items.size() ? std::string(last) : std::string(", ");
        text += items[i];
    }
    return text;
}

}  // namespace tintcheck::tool
