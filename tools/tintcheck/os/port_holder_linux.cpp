// Linux names the holder of a port in /proc: the socket's inode and user in /proc/net/udp, and
// the process whose descriptors include that socket. Another program's descriptors can be read
// only with privilege; without it the holder is named by its user.
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "os/port_holder.h"

namespace tintcheck::tool {

namespace {

struct SocketOwner {
    std::string inode;
    std::string uid;
};

SocketOwner FindSocket(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = local.find(':');
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port) return {inode, uid};
    }
    return {};
}

// The socket's user, where its process cannot be seen: an agent under systemd runs as a user
// of its own, named after its unit.
std::string OwningUser(const std::string& uid) {
    if (uid.empty()) return {};
    const passwd* user = getpwuid(static_cast<uid_t>(std::stoul(uid)));
    return "a program of user " + (user != nullptr ? std::string(user->pw_name) + " (uid " + uid + ")" : uid);
}

}  // namespace

std::string ProgramHoldingUdpPort(std::uint16_t port) {
    try {
        const auto [inode, uid] = FindSocket(port);
        if (inode.empty() || inode == "0") return {};
        const std::string wanted = "socket:[" + inode + "]";
        DIR* processes = opendir("/proc");
        if (processes == nullptr) return {};
        std::string found;
        while (dirent* process = readdir(processes)) {
            const std::string pid = process->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            DIR* descriptors = opendir(("/proc/" + pid + "/fd").c_str());
            if (descriptors == nullptr) continue;
            while (dirent* descriptor = readdir(descriptors)) {
                char target[64] = {};
                const std::string link = "/proc/" + pid + "/fd/" + descriptor->d_name;
                const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
                if (length > 0 && wanted == std::string(target, static_cast<std::size_t>(length))) {
                    std::string name;
                    std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
                    found = name + " (pid " + pid + ")";
                    break;
                }
            }
            closedir(descriptors);
            if (!found.empty()) break;
        }
        closedir(processes);
        return found.empty() ? OwningUser(uid) : found;
    } catch (...) {
        return {};
    }
}

}  // namespace tintcheck::tool
