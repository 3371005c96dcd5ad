// Running the application under the Windows service manager. The service main routine raises
// Run on the thread the service manager gives it; the main thread meanwhile serves the service
// controls and touches nothing but the service status.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/host_system.h"
#include "platform/os/service_host.h"

namespace tintcheck {

namespace {

constexpr DWORD kAcceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

// The application's calls and name, held where the service manager's calls find them.
ServiceCalls gCalls;
std::string gServiceName;
int gArgc = 0;
char** gArgv = nullptr;
bool gRunRaised = false;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, kAcceptedControls, NO_ERROR, 0, 0, 0};
std::mutex gStatusLock;  // the two threads both report

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD serviceExitCode = 0) {
    const std::lock_guard<std::mutex> lock(gStatusLock);
    gStatus.dwCurrentState = state;
    gStatus.dwWin32ExitCode = exitCode;
    gStatus.dwServiceSpecificExitCode = serviceExitCode;
    SetServiceStatus(gStatusHandle, &gStatus);
}

void ReportAgain() {
    const std::lock_guard<std::mutex> lock(gStatusLock);
    SetServiceStatus(gStatusHandle, &gStatus);
}

// A handler of a service control cannot keep the service from doing what it was told.
template <class Event>
void Raise(Event event) noexcept {
    try {
        event();
    } catch (...) {
    }
}

// The service controls; runs on the main thread.
void WINAPI HandleControl(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(SERVICE_STOP_PENDING);
            Raise([&] { gCalls.stop(control == SERVICE_CONTROL_SHUTDOWN); });
            Report(SERVICE_STOPPED, NO_ERROR);
            break;
        case SERVICE_CONTROL_PAUSE:
            Report(SERVICE_PAUSE_PENDING);
            Raise([] { gCalls.pause(); });
            Report(SERVICE_PAUSED);
            break;
        case SERVICE_CONTROL_CONTINUE:
            Report(SERVICE_CONTINUE_PENDING);
            Raise([] { gCalls.resume(); });
            Report(SERVICE_RUNNING);
            break;
        case SERVICE_CONTROL_INTERROGATE:
            ReportAgain();
            break;
        default:
            break;
    }
}

void WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
    gStatusHandle = RegisterServiceCtrlHandlerA(gServiceName.c_str(), &HandleControl);
    Report(SERVICE_RUNNING);
    gRunRaised = true;
    std::vector<std::string> args = os::CommandLineArguments(gArgc, gArgv);
    // The start arguments follow the command line; the first the service manager hands
    // over is the service's own name, which names no argument.
    for (DWORD i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const ServiceCalls::EndReports end{
        [] { Report(SERVICE_STOP_PENDING); },
        [](std::int32_t exitStatus, bool failed) {
            // A service-specific code marks the stop as a failure, so the recovery actions that
            // the service manager holds for the service apply.
            if (failed) {
                Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(exitStatus));
            } else {
                Report(SERVICE_STOPPED, static_cast<DWORD>(exitStatus));
            }
        }};
    gCalls.run(args, end);
}

}  // namespace

bool ServiceHost::OfferToServiceManager(const ServiceCalls& calls, int argc, char** argv) {
    gCalls = calls;
    gArgc = argc;
    gArgv = argv;
    gServiceName = gCalls.serviceName();
    SERVICE_TABLE_ENTRYA table[] = {{gServiceName.data(), &ServiceMain}, {nullptr, nullptr}};
    static_cast<void>(StartServiceCtrlDispatcherA(table));  // fails at once outside the service manager
    if (!gRunRaised) return false;
    // The service has been reported stopped: the process ends now, with the thread that runs the
    // application still in its loop.
    std::_Exit(gCalls.exitStatus());
}

}  // namespace tintcheck
