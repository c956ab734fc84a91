#pragma once
// Where kavro.conf lives, loading it for the full-screen application, and
// creating a minimal one at full-screen start.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/env_snapshot.hpp"
#include "services/config/error.hpp"
#include "services/config/loaded_config.hpp"

namespace kavro::services::config {

// Windows rules (env.windows): LOCALAPPDATA, else APPDATA, else home/AppData/Local;
// otherwise XDG_CONFIG_HOME (as given), else home/.config. Then "kavro/kavro.conf".
// Fails with "Could not determine the Kavro configuration path: ..." texts.
std::expected<std::filesystem::path, std::string> config_file_path(const common::EnvSnapshot& env);

// Reads and parses the file (any failure, a missing file included, is
// SyntaxError with the path) and reads the explorer's timestamps mode.
std::expected<LoadedConfig, ConfigError> load_config_file(const std::filesystem::path& path);

// The record with ca_bundle replaced: an absent or empty path clears it.
LoadedConfig with_config_path(LoadedConfig config, const std::optional<std::filesystem::path>& ca_bundle);

// Loads the explicit path, else the configuration path of the current
// environment (else "kavro.conf" in the working directory). When the file does not
// exist it is created with the default text first (the "kavro" directory made
// private when it is the standard location). A file that exists but cannot be
// parsed is reported, never replaced. Creation failures are WriteError.
std::expected<LoadedConfig, ConfigError> bootstrap_config(const std::optional<std::filesystem::path>& explicit_path);

// Whether the configuration (the given path, else the configuration path) holds
// the section "profile:" + name. A missing file answers false; an unreadable or
// malformed one gives the reader's text.
std::expected<bool, std::string> find_profile(const std::optional<std::filesystem::path>& config_path,
                                              std::string_view name, const common::EnvSnapshot& env);

}  // namespace kavro::services::config
