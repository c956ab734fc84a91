#pragma once
// Storing a signed-in profile in kavro.conf, the set-up profile a sign-in works with,
// and the token endpoint's answer as a record.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/argv.hpp"
#include "common/env_snapshot.hpp"
#include "platform/json.hpp"
#include "services/config/ini.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::auth {

// The token endpoint's answer as the full-screen sign-in reads it.
struct Token {
  std::string token;
  std::string token_name;

  bool operator==(const Token&) const = default;
};
std::expected<Token, platform::json::Error> read_json(const platform::json::Value& value,
                                                      platform::json::Tag<Token>);

// Removes every "/" at the end, then appends "/" when the rest ends with "/v1", else
// "/v1/"; an empty root is the default API root.
std::string normalize_api_root(std::string_view api_root);

// The profile a sign-in works with: --api-url, --ca-bundle, --config-path and --profile
// (empty values count as absent) and never a token, resolved, with its API root
// normalised. Fails with the resolver's text.
std::expected<services::config::Profile, std::string> init_api_root(const argv::RawCliArgs& args,
                                                          const common::EnvSnapshot& env);

// Sets one key: a missing section is added after the last one; the key, new or not, is
// appended behind the section's other options with the new value.
void set_config_value(services::config::ConfigFile& file, std::string_view section_name, std::string_view key,
                      std::string_view value);

// What one sign-in stores.
struct SignedInProfile {
  std::string profile_name;
  std::string username;
  std::string api_root;
  std::string token_name;
  std::string token;
};

// Changes `file` the way a sign-in does ([general] when missing or without a default
// profile, [app:cli] version, [app:pylib], [app:fuse], the profile section). Fails with
// "KeyError: 'api_root'" when [general] exists without an API root, or with an
// interpolation text; `file` is then unchanged.
std::expected<void, std::string> apply_signed_in_profile(services::config::ConfigFile& file, const SignedInProfile& profile,
                                                         const std::optional<std::string>& ca_bundle,
                                                         const common::EnvSnapshot& env);

// Reads kavro.conf (the given path, else the configuration path of `env`, whose folders
// are then made private), applies the profile and writes the file back atomically and
// owner-only. On success prints " ✓ new token \"{}\" created and saved to {}". Nothing
// is written on failure.
std::expected<void, std::string> write_profile_config(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                                      const std::optional<std::filesystem::path>& config_path,
                                                      const SignedInProfile& profile);

}  // namespace kavro::cli::auth
