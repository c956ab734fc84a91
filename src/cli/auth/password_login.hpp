#pragma once
// Signing in with a user name and a password: the service creates a named API token.
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/argv.hpp"
#include "cli/auth/outcome.hpp"
#include "common/env_snapshot.hpp"
#include "platform/json.hpp"
#include "platform/runtime/async.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::auth {

// "cli token created for \"{host}\" on \"{%Y-%m-%d:%H:%M:%S}\"".
std::string token_description(std::string_view host, const std::tm& local_time);

// POST "token" without a bearer token, with user name, password, token name and
// description; the whole JSON answer. Failure texts: "401:{message}" for status 401,
// the answer's message (its "message", else the body, else "HTTP {status}") for other
// statuses from 400 on, the client's texts, and the JSON reader's text.
platform::runtime::Task<std::expected<platform::json::Value, std::string>> create_token_with_password(
    const services::config::Profile& profile, bool debug, std::string username, std::string password, std::string token_name,
    std::string host);

// What becomes of the token request's result: the wrong-password, failure and
// unexpected-answer lines (exit code 1), or the profile written with the answer's token
// and token name under `profile_name` (see write_profile_config).
struct TokenTarget {
  std::optional<std::filesystem::path> config_path;
  std::string profile_name;
  std::string username;
  std::string api_root;
};
SetupOutcome store_password_token(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                  const std::expected<platform::json::Value, std::string>& answer,
                                  const TokenTarget& target);

// The "credentials" way of --init with the set-up profile: token name from --token-name
// (sanitised) or the default name, the two prompts, the token request, the profile.
platform::runtime::Task<SetupOutcome> run_password_login(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                                         const services::config::Profile& setup_profile);

}  // namespace kavro::cli::auth
