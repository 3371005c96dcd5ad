// Windows tells the owner of a port only through its IP Helper tables; the message does
// without a name.
#include "os/port_holder.h"

namespace tintcheck::tool {

std::string ProgramHoldingUdpPort(std::uint16_t) { return {}; }

}  // namespace tintcheck::tool
