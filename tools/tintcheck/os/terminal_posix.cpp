/*
 * Asks isatty about standard error, and ignores SIGPIPE so a pipe write returns an error instead.
 */
#include <unistd.h>

#include <csignal>

#include "os/terminal.h"

namespace tintcheck::tool {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ReportClosedPipesAsErrors() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tintcheck::tool
