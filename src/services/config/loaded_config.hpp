#pragma once
// The configuration the full-screen application works from.
#include <filesystem>
#include <optional>

#include "services/config/ini.hpp"
#include "services/config/timestamp_setting.hpp"

namespace kavro::services::config {

struct LoadedConfig {
  ConfigFile file;
  std::optional<std::filesystem::path> path;       // absent when not read from a file
  std::optional<std::filesystem::path> ca_bundle;  // `--ca-bundle` of the start-up, set by with_config_path
  TimestampMode timestamps = TimestampMode::Full;
};

}  // namespace kavro::services::config
