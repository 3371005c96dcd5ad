// The application host's needs on Windows.
#include <windows.h>
#include <shellapi.h>

#include "platform/os/event_messages_windows.h"  // made by windmc from event_messages_windows.mc
#include "platform/os/host_system.h"
#include "platform/os/utf16_windows.h"

namespace tintcheck::os {

std::vector<std::string> CommandLineArguments(int, char**) {
    // The command line as the process received it, in Unicode, whatever the console's code page.
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (arguments == nullptr) return result;
    for (int i = 0; i < count; ++i) result.push_back(ToUtf8(arguments[i]));
    LocalFree(arguments);
    return result;
}

void WriteStandardError(std::string_view text) noexcept {
    // Straight to the handle: the C runtime's text mode would turn each line feed into CR LF.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

void WriteEventLog(const std::string& source, std::string_view text, bool isError) noexcept {
    try {
        const std::wstring name = ToUtf16(source);
        const std::wstring message = ToUtf16(text);
        const HANDLE log = RegisterEventSourceW(nullptr, name.c_str());
        if (log == nullptr) return;
        const wchar_t* strings[] = {message.c_str()};
        // Each ID's message is the inserted text alone: with the agent's program registered as the
        // source's message file, Event Viewer shows the text as the entry's description.
        ReportEventW(log, isError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0,
                     isError ? TINTCHECK_EVENT_FAILURE : TINTCHECK_EVENT_NOTICE, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(log);
    } catch (...) {
    }
}

// The service manager stops a Windows service through its control handler
// (service_host_windows.cpp), and a console program ends by its console's own handling.
void CatchStopSignal() noexcept {}

bool StopRequested() noexcept { return false; }

// A Windows service reports how it stands through its status (service_host_windows.cpp).
std::int32_t NotifyServiceManager(std::string_view) noexcept { return 0; }

std::chrono::microseconds WatchdogPeriod() noexcept { return {}; }

void SleepMilliseconds(std::int32_t milliseconds) noexcept { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace tintcheck::os
