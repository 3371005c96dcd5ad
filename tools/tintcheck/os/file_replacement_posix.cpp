#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/file_replacement.h"
#include "shared/errors.h"

namespace tintcheck::tool {

namespace {

// A file that readers in other accounts (Prometheus, Ansible) can read, where none stood before.
constexpr mode_t kNewFileMode = 0644;

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void Fail(const std::string& what, int error) {
    throw OutputError{"cannot " + what + ": " + std::strerror(error)};
}

// Writes all of `text`, then to the disk.
int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

std::string NotRegular(const std::string& path) {
    struct stat file {};
    if (lstat(path.c_str(), &file) != 0 || S_ISREG(file.st_mode)) return {};
    if (S_ISLNK(file.st_mode)) return "a symbolic link";
    if (S_ISDIR(file.st_mode)) return "a folder";
    if (S_ISFIFO(file.st_mode)) return "a pipe";
    if (S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode)) return "a device";
    return "not a regular file";
}

namespace {

// The old file's owner and mode, or the new file's mode. The owner comes first: a change of
// owner clears the set-user-ID and set-group-ID bits, which the mode then puts back.
int TakeOver(int fd, const std::string& path) {
    struct stat old {};
    if (lstat(path.c_str(), &old) != 0) return fchmod(fd, kNewFileMode) == 0 ? 0 : errno;
    // Only a privileged run can give the file away; another keeps its own ownership.
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) return errno;
    return fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view text) {
    CheckStillReplaceable(path);
    const std::string folder = Folder(path);
    std::string pattern = folder + "/." + Name(path) + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) Fail("write beside " + path, errno);
    int error = TakeOver(fd, path);
    if (error == 0) error = WriteAll(fd, text);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.data(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.data());
        Fail("replace " + path, error);
    }
    // The rename itself reaches the disk with the folder.
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
}

}  // namespace tintcheck::tool
