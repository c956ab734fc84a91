#pragma once
// The start-up settings of the full-screen application, taken out of the
// arguments by the command line and handed by the shell to every explorer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kavro::services::config {

struct StartupArgs {
  std::optional<std::string> profile;
  std::optional<std::filesystem::path> config;
  std::optional<std::string> editor;
  std::optional<std::string> path;
  std::optional<std::filesystem::path> ca_bundle;
  std::uint64_t timeout = 10;  // seconds
  bool debug = false;

  friend bool operator==(const StartupArgs&, const StartupArgs&) = default;
};

}  // namespace kavro::services::config
