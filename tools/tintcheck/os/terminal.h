// What the client needs of the terminal and the process: whether standard error is a terminal
// (for the progress line), and writes to a closed pipe that fail instead of ending the process.
#pragma once

namespace tintcheck::tool {

bool StandardErrorIsTerminal();

// A write to a closed pipe then fails with an error that the client reports, instead of a
// signal that ends it without a word.
void ReportClosedPipesAsErrors();

}  // namespace tintcheck::tool
