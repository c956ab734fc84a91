#pragma once
// The run of a command on a computer (-c NAME -R -- COMMAND, or -A), kept to one call so
// that the compute client plugs in here alone.
#include <string>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::sync {

platform::runtime::Task<execute::Outcome> run_on_computer(argv::RawCliArgs args, services::config::Profile profile,
                                                          services::client::ApiClient client, std::string computer);

}  // namespace kavro::cli::sync
