/*
 * Resolves the profile first and builds the client from it, so a profile failure returns before
 * the token warning or any client exists.
 */
#include "cli/execute/connection.hpp"

namespace kavro::cli::execute {

bool is_job_run(const argv::RawCliArgs& args) { return args.run_job.has_value() && args.job.text().has_value(); }

std::expected<Connection, std::string> set_up_client(const argv::RawCliArgs& args, auth::HeldProfile& held,
                                                     ClientTimeouts timeouts) {
  auto profile = auth::load_profile(args, held);
  if (!profile) return std::unexpected(std::move(profile.error()));
  auth::warn_env_token_conflict(*profile);
  auto client = services::client::ApiClient::create(*profile, args.debug, timeouts.connect_seconds, timeouts.request);
  if (!client) return std::unexpected(services::client::to_string(client.error()));
  // The profile is moved out last, since the warning and the client's creation above both still
  // read it.
  return Connection{std::move(*profile), std::move(*client)};
}

}  // namespace kavro::cli::execute
