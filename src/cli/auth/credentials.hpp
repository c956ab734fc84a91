#pragma once
// What a command-line run needs before it builds its API client: which profile, API
// root and token it uses, whether a named profile exists, whether it can go on without
// a token, and whether the run is one of the executor's own commands.
#include <expected>
#include <optional>
#include <string>

#include "cli/argv.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::auth {

// An option given empty counts as not given.
template <class T>
std::optional<T> non_empty(const std::optional<T>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// A profile resolved early (by the --debug report) and reused once by the first command.
using HeldProfile = std::optional<services::config::Profile>;

// Whether the run is one of the executor's own commands (set-up, token refresh,
// profile overview, event stream, SSH key upload, raw request, GraphQL document).
bool needs_credentials(const argv::RawCliArgs& args);

services::config::ProfileRequest profile_request_from_options(const argv::RawCliArgs& args);

// The held profile (taken out of the slot), else a fresh resolution.
std::expected<services::config::Profile, std::string> load_profile(const argv::RawCliArgs& args, HeldProfile& held);

// The two-line missing-profile text when `--profile NAME` names no section; the
// configuration path texts when the file cannot be located or read; nothing otherwise.
std::optional<std::string> require_named_profile(const argv::RawCliArgs& args);

inline constexpr std::string_view kNoCredentials =
    "No kavro credentials found. Pass a token (token=...), set the KAVRO_TOKEN environment variable, run `kavro "
    "--init` to create a config file, or point config_path at one.";

// Nothing when the profile came from a configuration file or has a token; the
// no-credentials text otherwise.
std::optional<std::string> require_token(const services::config::Profile& profile);

// Prints "WARN: Both KAVRO_TOKEN and config file token are set. Using config file
// token.\n" on standard error when the token in use is the profile section's own and
// KAVRO_TOKEN (read now) is set and differs from it.
void warn_env_token_conflict(const services::config::Profile& profile);
// The warning's text, or nothing, for a given KAVRO_TOKEN value.
std::optional<std::string> env_token_conflict(const services::config::Profile& profile, const std::optional<std::string>& env_token);

}  // namespace kavro::cli::auth
