#pragma once
#include "cli/argv.hpp"

namespace kavro::cli::execute {

// Runs one command-line command and returns the process exit code.
int run(const cli::argv::RawCliArgs& args);

}  // namespace kavro::cli::execute
