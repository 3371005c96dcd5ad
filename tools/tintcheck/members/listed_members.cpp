/*
 * Counts the members a JSON document lists, either a file_sd array of target groups or an
 * inventory object, reading the document from a file when given a path.
 */
#include "members/listed_members.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tintcheck::tool {

std::size_t MembersListed(const nlohmann::json& document) {
    if (document.is_array()) {
        // [{"targets":["a:9100"]},{"targets":[]}] counts 1: groups with no target, or that are not
        // objects, are skipped.
        return static_cast<std::size_t>(std::count_if(document.begin(), document.end(), [](const nlohmann::json& group) {
            return group.is_object() && group.contains("targets") && group["targets"].is_array() &&
                   !group["targets"].empty();
        }));
    }
    if (!document.is_object() || !document.contains("tintcheck")) return 0;
    const nlohmann::json& group = document["tintcheck"];
    if (!group.is_object() || !group.contains("hosts") || !group["hosts"].is_object()) return 0;
    return group["hosts"].size();
}

std::size_t MembersListedIn(const std::string& path) {
    // Only a regular file is read: a pipe would block the run, a folder cannot be read.
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link counts 0 too; the error code keeps
    // a missing path at 0 without throwing.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return 0;
    std::ifstream file(path);
    try {
        const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
        return document.is_discarded() ? 0 : MembersListed(document);
    } catch (const std::ios_base::failure&) {  // a read that failed midway
        return 0;
    }
}

}  // namespace tintcheck::tool
