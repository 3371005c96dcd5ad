// Running the application under the operating system's service manager. The host is handed what
// it calls of the application, so that the OS side knows nothing of the classes above it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tintcheck {

// What the service host calls, each on the application's behalf.
struct ServiceCalls {
    // Status reports around the end of the run, to the service manager.
    struct EndReports {
        std::function<void()> stopPending;
        // `failed`: an exception that nobody caught ended the application.
        std::function<void(std::int32_t exitStatus, bool failed)> stopped;
    };

    // The name under which the service manager knows the application.
    std::function<std::string()> serviceName;
    // The application's whole run as a service, with `args`, to its end.
    std::function<void(const std::vector<std::string>& args, const EndReports& end)> run;
    // The service manager's controls, raised on the thread that serves them.
    std::function<void(bool shuttingDown)> stop;
    std::function<void()> pause;
    std::function<void()> resume;
    std::function<std::int32_t()> exitStatus;
};

class ServiceHost {
public:
    // Offers the process to the service manager. Returns true when the service manager started
    // the process and ran the application as a service, which has ended by now; false at once
    // when the process was started otherwise.
    static bool OfferToServiceManager(const ServiceCalls& calls, int argc, char** argv);
};

}  // namespace tintcheck
