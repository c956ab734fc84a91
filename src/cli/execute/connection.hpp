#pragma once
// The API client of a command: the held or freshly resolved profile, the token warning,
// and the client with the command's time-outs.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "cli/argv.hpp"
#include "cli/auth/credentials.hpp"
#include "services/client/api_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::execute {

struct ClientTimeouts {
  std::uint64_t connect_seconds = 10;
  std::chrono::seconds request{120};
};

inline constexpr ClientTimeouts kCommandTimeouts{10, std::chrono::seconds(120)};
// A job run waits for the job's output.
inline constexpr ClientTimeouts kJobRunTimeouts{30, std::chrono::seconds(1800)};

// -R with a named job.
bool is_job_run(const argv::RawCliArgs& args);

struct Connection {
  services::config::Profile profile;
  services::client::ApiClient client;
};

// Takes the held profile or resolves one, warns about a conflicting KAVRO_TOKEN, builds the
// client. Fails with the resolution's text or the client failure's display text.
std::expected<Connection, std::string> set_up_client(const argv::RawCliArgs& args, auth::HeldProfile& held,
                                                     ClientTimeouts timeouts);

}  // namespace kavro::cli::execute
