// Which program holds a UDP port on this machine, for the message that says why the client
// cannot bind it.
#pragma once

#include <cstdint>
#include <string>

namespace tintcheck::tool {

// "tintCHECK_AutoDiscover (pid 123)", "a program of user root (uid 0)", or "" when the system
// does not tell.
std::string ProgramHoldingUdpPort(std::uint16_t port);

}  // namespace tintcheck::tool
