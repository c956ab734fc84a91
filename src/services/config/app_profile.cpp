/*
 * Resolves one profile from a loaded configuration and builds the list of profiles to choose from.
 * resolve_app_profile is strict and stops at the first error. list_profile_entries runs it on each
 * profile section and leaves out those that fail, except where only the API root is missing, which
 * it fills in itself. tls_settings is lenient: an option it cannot read counts as absent.
 */
#include "services/config/app_profile.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "services/config/defaults.hpp"
#include "services/config/interpolate.hpp"

namespace kavro::services::config {

namespace {

// get_option can report an error, an absent option or a value. The first two both become nullopt
// here, which is what lets tls_settings move on to [general].
std::optional<std::string> readable(const ConfigFile& file, std::string_view section_name, std::string_view key) {
  auto read = get_option(file, section_name, key);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<std::string> process_ca_bundle() {
  const char* value = std::getenv("KAVRO_CA_BUNDLE");
  // A value that is not valid UTF-8 is treated as if the variable were not set.
  if (!value || !platform::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::expected<AppProfile, ConfigError> resolve_app_profile(const LoadedConfig& config,
                                                           const std::optional<std::string>& name) {
  const ConfigFile& file = config.file;
  auto syntax = [&](std::string message) {
    return std::unexpected(ConfigError{ConfigError::SyntaxError{config.path, std::move(message)}});
  };

  std::string profile_name;
  // A name given by the caller bypasses the "profile" option, so [general] is not required to
  // exist at this step.
  if (name) {
    profile_name = *name;
  } else {
    if (!section(file, kGeneral)) return std::unexpected(ConfigError{ConfigError::NoGeneral{}});
    auto read = get_option(file, kGeneral, "profile");
    if (!read) return syntax(std::move(read.error()));
    if (!read->has_value()) return std::unexpected(ConfigError{ConfigError::NoDefaultProfile{}});
    profile_name = std::move(**read);
  }
  std::string section_name = fmt::format("profile:{}", profile_name);
  if (!section(file, section_name)) return std::unexpected(ConfigError{ConfigError::NoProfile{profile_name}});

  auto token = get_option(file, section_name, "token");
  if (!token) return syntax(std::move(token.error()));
  auto own_root = get_option(file, section_name, "api_root");
  if (!own_root) return syntax(std::move(own_root.error()));
  // Read even when the section has its own root, so an interpolation error in the general one
  // fails the resolution either way.
  auto general_root = get_option(file, kGeneral, "api_root");
  if (!general_root) return syntax(std::move(general_root.error()));
  CaBundleSetting tls = tls_settings(config, section_name);
  auto username = get_option(file, section_name, "username");
  if (!username) return syntax(std::move(username.error()));

  // Presence decides, not content: an empty api_root in the profile still wins over the general
  // one.
  std::optional<std::string> root = own_root->has_value() ? std::move(*own_root) : std::move(*general_root);
  if (!root) return std::unexpected(ConfigError{ConfigError::NoApiRoot{}});

  // A missing token is no error here and stays nullopt for the caller to handle, while a missing
  // user name becomes an empty string.
  return AppProfile{std::move(profile_name), username->value_or(std::string()), std::move(*root), std::move(*token),
                    std::move(tls)};
}

CaBundleSetting tls_settings(const LoadedConfig& config, std::optional<std::string_view> section_name) {
  const ConfigFile& file = config.file;
  std::optional<std::string> bundle;
  std::optional<std::string> warn;
  if (section_name) {
    bundle = readable(file, *section_name, "ca_bundle");
    warn = readable(file, *section_name, "ignore_ssl_warn");
  }
  // Each option falls back separately, so a profile can set its own bundle and still take the
  // warning flag from [general].
  if (!bundle) bundle = readable(file, kGeneral, "ca_bundle");
  if (!warn) warn = readable(file, kGeneral, "ignore_ssl_warn");

  bool ignore = false;
  if (warn) {
    auto flag = parse_bool(*warn);
    // Text that parse_bool does not accept leaves the flag false.
    ignore = flag && *flag;
  }
  CaBundleSetting setting = select_ca_bundle(config.ca_bundle, bundle, process_ca_bundle());
  setting.ignore_ssl_warn = ignore;
  return setting;
}

std::vector<ProfileEntry> list_profile_entries(const LoadedConfig& config) {
  common::EnvSnapshot env = common::EnvSnapshot::capture();
  std::string fallback_root =
      env.kavro_api_root && !env.kavro_api_root->empty() ? *env.kavro_api_root : default_api_root();

  std::vector<ProfileEntry> entries;
  for (const ConfigSection& s : config.file.sections) {
    if (!s.name || !s.name->starts_with("profile:")) continue;
    // 8 is the length of "profile:", so "profile:work" gives "work"; resolve_app_profile puts the
    // prefix back to find the section.
    std::string name = s.name->substr(8);
    std::string username;
    std::string api_root;
    auto resolved = resolve_app_profile(config, name);
    if (resolved) {
      username = std::move(resolved->username);
      api_root = std::move(resolved->api_root);
    } else if (resolved.error().is<ConfigError::NoApiRoot>()) {
      // The missing root is the last thing resolve_app_profile checks, so the user name has
      // already been read without error by then.
      username = readable(config.file, *s.name, "username").value_or(std::string());
    } else {
      continue;
    }
    // Covers a root that was never found as well as one that is present but blank.
    if (platform::text::trim(api_root).empty()) api_root = fallback_root;

    std::string host = web_base_url(api_root);
    // The user name is shown only when it adds something: host x.io, profile work and user ann
    // give "x.io: work (@ann)", but user work gives "x.io: work".
    std::string label = username.empty() || username == name ? fmt::format("{}: {}", host, name)
                                                               : fmt::format("{}: {} (@{})", host, name, username);
    entries.push_back(ProfileEntry{std::move(name), std::move(username), std::move(api_root), std::move(label)});
  }
  return entries;
}

std::string web_base_url(std::string_view api_root) {
  std::string_view text = api_root;
  while (text.starts_with("https://api.")) text.remove_prefix(12);
  while (text.starts_with("https://")) text.remove_prefix(8);
  while (text.ends_with('/')) text.remove_suffix(1);
  while (text.ends_with("/v1")) text.remove_suffix(3);
  return std::string(text);
}

}  // namespace kavro::services::config
