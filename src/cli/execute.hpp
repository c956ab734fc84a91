#pragma once
#include "cli/argv.hpp"

namespace kavro::cli::execute {

// Runs one command-line command to its end on a current-thread runtime of its own and
// returns the process exit code; a failure's text has been written to standard error.
int run(const cli::argv::RawCliArgs& args);

}  // namespace kavro::cli::execute
