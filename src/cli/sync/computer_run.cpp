/*
 * Hands the command to the compute client and keeps the arguments, profile, client and computer
 * name alive in its own frame meanwhile.
 */
#include "cli/sync/computer_run.hpp"

#include "cli/compute.hpp"

namespace kavro::cli::sync {

platform::runtime::Task<execute::Outcome> run_on_computer(argv::RawCliArgs args, services::config::Profile profile,
                                                          services::client::ApiClient client, std::string computer) {
  co_return co_await compute::run_command(args, profile, client, computer);
}

}  // namespace kavro::cli::sync
