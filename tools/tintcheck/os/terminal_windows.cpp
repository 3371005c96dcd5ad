#include <io.h>

#include <cstdio>

#include "os/terminal.h"

namespace tintcheck::tool {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// Windows raises no signal for a closed pipe: the write fails by itself.
void ReportClosedPipesAsErrors() {}

}  // namespace tintcheck::tool
