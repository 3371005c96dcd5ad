/*
 * Replaces a file on Windows by writing a randomly named .tmp file beside it, flushing it, then
 * moving it over the original with write-through; the temporary file is deleted when any step
 * fails. HoldsSomething reads only the file's size attributes.
 */
#include <windows.h>

#include <random>

#include "errors.h"
#include "file_replacement.h"

namespace tintcheck::tool {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw OutputError{"cannot " + what + " (Windows error " + std::to_string(GetLastError()) + ")"};
}

}  // namespace

// Windows gives the new file the folder's inherited permissions; CREATE_NEW refuses a name that
// exists, a planted one included.
void ReplaceFileContents(const std::string& path, std::string_view text) {
    std::random_device random;
    // A random number in the name, for example out.json.1234567.tmp, keeps runs at the same time
    // apart; CREATE_NEW refuses the rare clash.
    const std::string temporary = path + "." + std::to_string(random()) + ".tmp";
    const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("write beside " + path);
    DWORD written = 0;
    // A short write counts as a failure, so a partial file never replaces the old one.
    const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!whole || !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary.c_str());
        Fail("replace " + path);
    }
}

bool HoldsSomething(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    return data.nFileSizeHigh != 0 || data.nFileSizeLow != 0;
}

}  // namespace tintcheck::tool
