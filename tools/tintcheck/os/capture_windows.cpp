// Windows has no packet capture that a program can open without a driver: capture mode is for
// Linux.
#include "os/capture.h"

namespace tintcheck::tool {

std::unique_ptr<GroupCapture> OpenGroupCapture(std::uint16_t, int, std::string& error, bool& notPermitted) {
    notPermitted = false;
    error = "capture mode is available on Linux only";
    return nullptr;
}

}  // namespace tintcheck::tool
