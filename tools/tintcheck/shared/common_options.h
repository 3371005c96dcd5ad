// What more than one subcommand declares the same way: the options that name the group, the
// help of --sd-subnet, and the words that help text builds from the constants it states.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "shared/session.h"

namespace tintcheck::tool {

// --group and --port, which every subcommand that reaches the group takes.
void AddCommon(CLI::App& command, Common& common);

// The help of --sd-subnet, for `what` the subnets let through.
std::string SdSubnetHelp(const std::string& what);

// A small count as help text reads it ("three"); in digits past twelve.
std::string CountInWords(int count);

// The items joined by ", ", the last two by `last` instead: "a, b or c".
std::string Enumeration(const std::vector<std::string>& items, std::string_view last);

}  // namespace tintcheck::tool
