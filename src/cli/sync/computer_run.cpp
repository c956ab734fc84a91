#include "cli/sync/computer_run.hpp"

namespace kavro::cli::sync {

platform::runtime::Task<execute::Outcome> run_on_computer(argv::RawCliArgs, config::Profile, client::ApiClient,
                                                          std::string) {
  // Refused rather than ignored until the compute client is part of this build.
  co_return execute::fail("Error: running a command on a computer is not available yet");
}

}  // namespace kavro::cli::sync
