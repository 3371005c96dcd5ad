// How many members a document for another program lists: a file_sd list gives each member a
// target group, an inventory a host. `members --output` compares the file's count with the new
// document's before it replaces the one with the other.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace tintcheck::tool {

// The target groups with a target in a file_sd list, or the hosts of the group `tintcheck` in
// an inventory; 0 for anything else.
std::size_t MembersListed(const nlohmann::json& document);

// The members that the file at `path` lists, as MembersListed counts them; 0 where there is no
// regular file, or one that cannot be read as JSON.
std::size_t MembersListedIn(const std::string& path);

}  // namespace tintcheck::tool
