#pragma once
// The run of a command on a computer (-c NAME -R -- COMMAND, or -A), kept to one call so
// that the compute client plugs in here alone.
#include <string>

#include "cli/argv.hpp"
#include "cli/client/api_client.hpp"
#include "cli/config/profile.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::sync {

platform::runtime::Task<execute::Outcome> run_on_computer(argv::RawCliArgs args, config::Profile profile,
                                                          client::ApiClient client, std::string computer);

}  // namespace kavro::cli::sync
