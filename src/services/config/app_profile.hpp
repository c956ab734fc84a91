#pragma once
// The full-screen application's profile, strictly from the file, and the
// profile list of the profile switcher.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/config/error.hpp"
#include "services/config/loaded_config.hpp"
#include "services/config/profile.hpp"

namespace kavro::services::config {

struct AppProfile {
  std::string name;
  std::string username;  // empty when absent
  std::string api_root;
  std::optional<std::string> token;
  CaBundleSetting ca_bundle;

  bool operator==(const AppProfile&) const = default;
};

struct ProfileEntry {
  std::string name;
  std::string username;  // empty when absent
  std::string api_root;  // never blank
  std::string label;     // "{host}: {name}" or "{host}: {name} (@{username})"

  bool operator==(const ProfileEntry&) const = default;
};

// Without a name the "profile" of [general] (NoGeneral, NoDefaultProfile); the
// section must exist (NoProfile); the API root is the section's, else the
// general one (NoApiRoot). Interpolation errors are SyntaxError with the path.
std::expected<AppProfile, ConfigError> resolve_app_profile(const LoadedConfig& config,
                                                           const std::optional<std::string>& name);

// Bundle and warning flag of a section (the profile's overrides [general]), or of
// [general] alone; the command-line bundle of the config and KAVRO_CA_BUNDLE of the
// process environment take part. Never fails.
CaBundleSetting tls_settings(const LoadedConfig& config, std::optional<std::string_view> section_name);

// Every "profile:" section that resolves (or lacks only an API root, then shown
// with KAVRO_API_ROOT or the default API root), in file order.
std::vector<ProfileEntry> list_profile_entries(const LoadedConfig& config);

// Host label of an API root: "https://api.x.io/v1/" gives "x.io".
std::string web_base_url(std::string_view api_root);

}  // namespace kavro::services::config
