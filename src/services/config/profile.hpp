#pragma once
// The command line's profile: options over kavro.conf over the environment.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/env_snapshot.hpp"
#include "services/config/ini.hpp"

namespace kavro::services::config {

enum class CaBundleSource : std::uint8_t { Platform, CommandLine, ConfigKey, Environment };

struct CaBundleSetting {
  std::optional<std::filesystem::path> path;
  bool ignore_ssl_warn = false;
  CaBundleSource source = CaBundleSource::Platform;

  bool operator==(const CaBundleSetting&) const = default;
};

// `--token` given without a value.
struct BareToken {
  bool operator==(const BareToken&) const = default;
};

// The command-line overrides; an empty option value counts as absent (except the
// token text, which is kept as given).
struct ProfileRequest {
  std::optional<std::string> api_url;                  // --api-url
  std::optional<std::filesystem::path> ca_bundle;      // --ca-bundle
  std::optional<std::filesystem::path> config_path;    // --config
  std::optional<std::string> profile;                  // --profile
  std::variant<std::monostate, BareToken, std::string> token;  // --token: absent, bare, text
};

struct Profile {
  std::filesystem::path config_path;
  std::string api_root;
  std::optional<std::string> name;      // only when the profile section was read completely
  std::optional<std::string> username;  // same condition
  std::optional<std::string> token;
  CaBundleSetting ca_bundle;
  std::int64_t prompt_lines = 1;
  bool from_config = false;        // [general] names a default profile
  bool striped = false;
  bool token_from_config = false;  // the token in use is the profile section's own, non-empty

  bool operator==(const Profile&) const = default;
};

// Command-line path (unless blank), else the configuration value trimmed, else
// the environment value trimmed, else the platform store. ignore_ssl_warn false.
CaBundleSetting select_ca_bundle(const std::optional<std::filesystem::path>& command_line,
                                 const std::optional<std::string>& config_value,
                                 const std::optional<std::string>& environment_value);

// The profile that uses no profile section: KAVRO_TOKEN as it is, api_url else
// KAVRO_API_ROOT (not empty) else the default API root.
Profile profile_from_environment(const ProfileRequest& request, const common::EnvSnapshot& env,
                                 const std::filesystem::path& config_path);

// Missing file, section or token are not errors here; errors are texts (a bare
// --token, no configuration path, a broken file, a bad reference, a bad
// app:cli "striped" or "prompt_lines").
std::expected<Profile, std::string> resolve_profile(const ProfileRequest& request, const common::EnvSnapshot& env);

// (name, username) of every "profile:" section in file order; username empty when
// absent. The first interpolation error ends the listing.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> list_profiles(const ConfigFile& file);

// A signed decimal 64-bit integer with an optional sign and digits only; the
// error is the reason ("invalid digit found in string", ...).
std::expected<std::int64_t, std::string> parse_i64(std::string_view text);

}  // namespace kavro::services::config
