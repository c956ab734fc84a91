#pragma once
// The set-up commands of the command line: --init (credentials, oauth or token) and
// --refresh.
#include <optional>

#include "cli/argv.hpp"
#include "cli/auth/oauth_login.hpp"
#include "cli/auth/outcome.hpp"
#include "common/env_snapshot.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::auth {

struct SetupSettings {
  std::optional<common::EnvSnapshot> env;  // captured when the command starts when absent
  OAuthSettings oauth;

  // The browser wait from KAVRO_OAUTH_WAIT_SECONDS; everything else as by default.
  static SetupSettings from_environment();
};

// --init with a non-empty type: refuses unknown types and existing profiles (unless
// --force), resolves the set-up profile and runs the chosen way.
platform::runtime::Task<SetupOutcome> run_init(const argv::RawCliArgs& args, SetupSettings settings);
platform::runtime::Task<SetupOutcome> run_init(const argv::RawCliArgs& args);

// --refresh: a new token for the resolved profile with its stored user name and a
// password typed now.
platform::runtime::Task<SetupOutcome> run_refresh(const argv::RawCliArgs& args, SetupSettings settings);
platform::runtime::Task<SetupOutcome> run_refresh(const argv::RawCliArgs& args);

// The "token" way of --init with the set-up profile.
platform::runtime::Task<SetupOutcome> run_token_login(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                                      const services::config::Profile& setup_profile);

}  // namespace kavro::cli::auth
