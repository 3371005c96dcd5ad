// What Event Viewer shows as the description of an event log entry, found the way it finds it:
// the event source's EventMessageFile in the registry, that program loaded as data, and the
// entry's message in its message table, formatted with the entry's strings.
//
// Usage: event_description.exe SOURCE EVENT_ID [STRING...]
//   EVENT_ID in decimal or 0x hexadecimal, the whole ID that ReportEvent was given.
// Prints one key=value line each: message_file (the registered value, unexpanded), message_file_type
// (the registry type: 2 for REG_EXPAND_SZ), types_supported, then description (UTF-8, line ends
// as \n and \r written out), or error=... where a step fails.
// Exit code: 0 when a description was found, 3 when the source has no message file, 4 when the
// file cannot be loaded, 5 when it holds no such message, 2 for usage.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string result(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), result.data(), bytes, nullptr,
                        nullptr);
    return result;
}

// Line ends written out, so that the description stays on its line.
std::string OneLine(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace

int main() {
    // The command line in Unicode, as the entry's strings would be.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) {
        std::printf("usage: event_description SOURCE EVENT_ID [STRING...]\n");
        return 2;
    }
    const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + argv[1];
    const DWORD id = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 0));

    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                     &size) != ERROR_SUCCESS) {
        std::printf("error=no EventMessageFile\n");
        return 3;
    }
    std::wstring file(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile", RRF_RT_ANY | RRF_NOEXPAND, &type,
                     file.data(), &size) != ERROR_SUCCESS) {
        std::printf("error=no EventMessageFile\n");
        return 3;
    }
    file.resize(std::wcslen(file.c_str()));
    std::printf("message_file=%s\nmessage_file_type=%lu\n", Utf8(file).c_str(), type);
    DWORD typesSupported = 0;
    size = sizeof typesSupported;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TypesSupported", RRF_RT_REG_DWORD, nullptr, &typesSupported,
                     &size) == ERROR_SUCCESS) {
        std::printf("types_supported=%lu\n", typesSupported);
    }

    // Event Viewer expands the value, and tries each file of a list separated by semicolons.
    wchar_t expanded[MAX_PATH * 4];
    if (ExpandEnvironmentStringsW(file.c_str(), expanded, MAX_PATH * 4) == 0) {
        std::printf("error=cannot expand the message file's name\n");
        return 4;
    }
    std::vector<std::wstring> inserts;
    for (int i = 3; i < argc; ++i) inserts.emplace_back(argv[i]);
    std::vector<DWORD_PTR> arguments;
    for (const std::wstring& insert : inserts) arguments.push_back(reinterpret_cast<DWORD_PTR>(insert.c_str()));

    int result = 4;
    std::wstring list = expanded;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(L';', start), list.size());
        const std::wstring name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        const HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (module == nullptr) {
            std::printf("error=cannot load %s: error %lu\n", Utf8(name).c_str(), GetLastError());
            continue;
        }
        wchar_t* text = nullptr;
        // Without strings the message's inserts stay as they are written, %1 and all.
        const DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                            (arguments.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : FORMAT_MESSAGE_ARGUMENT_ARRAY);
        const DWORD length = FormatMessageW(flags, module, id, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                            arguments.empty() ? nullptr : reinterpret_cast<va_list*>(arguments.data()));
        if (length == 0) {
            std::printf("error=no message 0x%08lx in %s: error %lu\n", id, Utf8(name).c_str(), GetLastError());
            result = 5;
        } else {
            std::printf("description=%s\n", OneLine(Utf8(std::wstring(text, length))).c_str());
            LocalFree(text);
            result = 0;
        }
        FreeLibrary(module);
        if (result == 0) break;
    }
    return result;
}
