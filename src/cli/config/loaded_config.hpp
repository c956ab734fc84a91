#pragma once
// The configuration the full-screen application works from.
#include <filesystem>
#include <optional>

#include "apps/explorer/domain/config.hpp"
#include "cli/config/ini.hpp"

namespace kavro::cli::config {

struct LoadedConfig {
  ConfigFile file;
  std::optional<std::filesystem::path> path;       // absent when not read from a file
  std::optional<std::filesystem::path> ca_bundle;  // `--ca-bundle` of the start-up, set by with_config_path
  apps::explorer::domain::config::TimestampMode timestamps = apps::explorer::domain::config::TimestampMode::Full;
};

}  // namespace kavro::cli::config
