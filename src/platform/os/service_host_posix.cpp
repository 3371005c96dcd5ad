// POSIX systems have no service manager that talks to the process itself: a supervisor (an init
// system, a container runtime) starts it as a console program, so the offer always fails at once.
// The supervisor stops it with SIGTERM, which from now on ends it as a service's stop does: the
// event loop ends the application cleanly, with status 0 and nothing sent. A console interrupt
// keeps the system's own handling.
#include "platform/os/host_system.h"
#include "platform/os/service_host.h"

namespace tintcheck {

bool ServiceHost::OfferToServiceManager(const ServiceCalls&, int, char**) {
    os::CatchStopSignal();
    return false;
}

}  // namespace tintcheck
