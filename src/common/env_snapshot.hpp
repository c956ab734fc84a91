#pragma once
// The part of the user's environment that configuration paths, profile
// resolution and sign-in depend on, taken once and passed down as a plain value.
#include <filesystem>
#include <optional>
#include <string>

namespace kavro::common {

struct EnvSnapshot {
  // Paths: absent when unset or empty; not required to be valid UTF-8.
  std::optional<std::filesystem::path> home;             // HOME, else the account's home directory
  std::optional<std::filesystem::path> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::filesystem::path> local_app_data;   // LOCALAPPDATA
  std::optional<std::filesystem::path> app_data;         // APPDATA
  // Texts: absent when unset or not valid UTF-8; an empty value is kept.
  std::optional<std::string> kavro_token;      // KAVRO_TOKEN
  std::optional<std::string> kavro_api_root;   // KAVRO_API_ROOT
  std::optional<std::string> kavro_ca_bundle;  // KAVRO_CA_BUNDLE
  // Selects the Windows path rules; a snapshot built by hand may set it to
  // exercise them on any system. Captures on this build leave it false.
  bool windows = false;

  // Reads HOME (then the account database), XDG_CONFIG_HOME, LOCALAPPDATA,
  // APPDATA, KAVRO_TOKEN, KAVRO_API_ROOT and KAVRO_CA_BUNDLE. Never fails.
  static EnvSnapshot capture();

  bool operator==(const EnvSnapshot&) const = default;
};

// The account's home directory from the user database (the stand-in for the
// user-profile known folder), or nothing.
std::optional<std::filesystem::path> account_home_dir();

}  // namespace kavro::common
