#include <windows.h>

#include <random>

#include "os/file_replacement.h"
#include "shared/errors.h"

namespace tintcheck::tool {

namespace {

[[noreturn]] void Fail(const std::string& what, DWORD error) {
    throw OutputError{"cannot " + what + " (Windows error " + std::to_string(error) + ")"};
}

}  // namespace

// A regular file here is one on a disk; a link is a reparse point.
std::string NotRegular(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    const DWORD type = GetFileType(file);
    const bool known = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    if (type != FILE_TYPE_DISK) return "a device";
    if (!known) return {};
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a link";
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    return {};
}

namespace {

// ReplaceFile gives the new file the old one's security (its ACL and owner) and attributes.
// Where no old file stands, or it was moved aside before the call failed, the new file is
// moved into place. Returns the error of the call that failed, or ERROR_SUCCESS.
DWORD PutInPlace(const std::string& temporary, const std::string& path) {
    if (ReplaceFileA(path.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) return error;
    if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

// Writes all of `text` to the disk; the error of the call that failed, or ERROR_SUCCESS.
DWORD WriteAll(HANDLE file, std::string_view text) {
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return GetLastError();
    if (written != text.size()) return ERROR_WRITE_FAULT;
    return FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

// CREATE_NEW refuses a name that exists, a planted one included. Each error is read right after
// the call that failed, before any cleanup call can overwrite it.
void ReplaceFileContents(const std::string& path, std::string_view text) {
    CheckStillReplaceable(path);
    std::random_device random;
    const std::string temporary = path + "." + std::to_string(random()) + ".tmp";
    const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("write beside " + path, GetLastError());
    DWORD error = WriteAll(file, text);
    if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
    if (error == ERROR_SUCCESS) error = PutInPlace(temporary, path);
    if (error != ERROR_SUCCESS) {
        DeleteFileA(temporary.c_str());
        Fail("replace " + path, error);
    }
}

}  // namespace tintcheck::tool
