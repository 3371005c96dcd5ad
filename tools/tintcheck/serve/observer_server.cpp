/*
 * Passes every argument to a Listener it owns through a pointer, which listens and starts serving
 * at once; Port asks that Listener.
 */
#include "observer_server.h"

#include "listener.h"

namespace tintcheck::tool {

ObserverServer::ObserverServer(const std::string& address, std::uint16_t port,
                               const std::vector<std::string>& hostNames, Latest latest, std::string version,
                               SdOptions sd, ServerLimits limits)
    : mListener(std::make_unique<Listener>(address, port, hostNames, std::move(latest), std::move(version),
                                           std::move(sd), limits)) {}

// Defined here, where Listener is complete, so unique_ptr can destroy it.
ObserverServer::~ObserverServer() = default;

std::uint16_t ObserverServer::Port() const noexcept { return mListener->Port(); }

}  // namespace tintcheck::tool
