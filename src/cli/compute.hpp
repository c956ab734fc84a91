#pragma once
// `-c NAME -R -- COMMAND…`: one command run on one of the user's computers, its exit
// status given back as the program's.
#include <string_view>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"
#include "services/compute/messages.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::compute {

// Checks the options, finds the computer's owner, runs the session. A failed session
// prints "kavro: {}" on standard error and gives 1 (the service refused), 130 (Ctrl-C)
// or 255 (anything else); a failure text comes back only for what was refused before
// anything was sent.
platform::runtime::Task<execute::Outcome> run_command(const argv::RawCliArgs& args, const services::config::Profile& profile,
                                                      const services::client::ApiClient& client, std::string_view computer);

// The remote status as the process exit code: the code's low 32 bits, or 128 plus the
// signal's number for HUP, INT, QUIT, KILL and TERM, and 255 for any other signal.
int exit_code(const services::compute::SessionOutcome& outcome);

}  // namespace kavro::cli::compute
