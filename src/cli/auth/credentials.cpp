/*
 * Turns raw command-line options into a profile request, resolves it, and settles whether the run
 * may go on. load_profile uses up a profile held from an earlier step if there is one, and
 * otherwise resolves against a fresh environment snapshot. The two require_ functions return the
 * reason to stop, so an empty result means carry on.
 */
#include "cli/auth/credentials.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/env_snapshot.hpp"
#include "platform/text.hpp"
#include "services/config/location.hpp"

namespace kavro::cli::auth {
namespace {

bool any_raw_request(const argv::RawCliArgs& args) {
  return args.http_get.has_value() || args.http_post.has_value() || args.http_put.has_value() ||
         args.http_delete.has_value();
}

}  // namespace

bool needs_credentials(const argv::RawCliArgs& args) {
  if (args.init && !args.init->empty()) return true;
  if (args.refresh || args.info || !args.events.empty()) return true;
  if (args.add_ssh_key.is_given()) return true;
  if (any_raw_request(args)) return true;
  if (args.gql.text()) return true;
  // With no document text, a bare gql option counts only when no resource selector is given.
  return args.gql.is_bare() && !argv::has_resource_selector(args);
}

services::config::ProfileRequest profile_request_from_options(const argv::RawCliArgs& args) {
  services::config::ProfileRequest request;
  request.api_url = non_empty(args.api_url);
  request.ca_bundle = non_empty(args.ca_bundle);
  request.config_path = non_empty(args.config_path);
  request.profile = non_empty(args.profile);
  // A bare token option is passed on as BareToken, so the resolver can tell it from an absent one,
  // which leaves request.token unset.
  if (args.token.is_bare()) {
    request.token = services::config::BareToken{};
  } else if (args.token.has_value()) {
    request.token = args.token.value;
  }
  return request;
}

std::expected<services::config::Profile, std::string> load_profile(const argv::RawCliArgs& args, HeldProfile& held) {
  if (held) {
    services::config::Profile profile = std::move(*held);
    // A moved-from optional still holds a value, so without the reset a second call would return
    // the emptied profile instead of resolving a new one.
    held.reset();
    return profile;
  }
  return services::config::resolve_profile(profile_request_from_options(args), common::EnvSnapshot::capture());
}

std::optional<std::string> require_named_profile(const argv::RawCliArgs& args) {
  auto name = non_empty(args.profile);
  if (!name) return std::nullopt;
  auto found = services::config::find_profile(non_empty(args.config_path), *name, common::EnvSnapshot::capture());
  // Two kinds of failure are kept apart: an error means the lookup itself failed and its text is
  // passed on, while a successful but empty result means the profile is missing.
  if (!found) return found.error();
  if (*found) return std::nullopt;
  return fmt::format("Profile \"{0}\" doesn't exist in your config. Please add it using:\nkavro --init --profile {0}",
                     *name);
}

std::optional<std::string> require_token(const services::config::Profile& profile) {
  if (profile.from_config || (profile.token && !profile.token->empty())) return std::nullopt;
  return std::string(kNoCredentials);
}

std::optional<std::string> env_token_conflict(const services::config::Profile& profile, const std::optional<std::string>& env_token) {
  if (!env_token || !profile.token_from_config) return std::nullopt;
  if (profile.token && *profile.token == *env_token) return std::nullopt;
  return std::string("WARN: Both KAVRO_TOKEN and config file token are set. Using config file token.\n");
}

void warn_env_token_conflict(const services::config::Profile& profile) {
  std::optional<std::string> env_token;
  // A value that is not valid UTF-8 is treated as unset, so it gives no warning.
  if (const char* value = std::getenv("KAVRO_TOKEN"); value != nullptr && platform::text::is_valid_utf8(value)) {
    env_token = value;
  }
  if (auto warning = env_token_conflict(profile, env_token)) {
    std::fputs(warning->c_str(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace kavro::cli::auth
