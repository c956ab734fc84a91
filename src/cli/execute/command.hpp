#pragma once
// The work of one command-line command: the option checks the parser cannot make, the
// executor's own commands, and the hand-over of everything else to the group commands.
#include "cli/argv.hpp"
#include "cli/execute/outcome.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::execute {

platform::runtime::Task<Outcome> execute_cli_command(argv::RawCliArgs args);

// The exit code of the command; a failure's text is written to standard error first.
platform::runtime::Task<int> run_command(argv::RawCliArgs args);

}  // namespace kavro::cli::execute
