/*
 * Works out the configuration path from an environment snapshot, loads the file there, and creates
 * it from the default text when it does not exist. bootstrap_config goes through these steps in
 * order: choose the path, load if something is there, else prepare the directory, write the
 * defaults and load them back. find_profile follows a similar path rule but takes its snapshot
 * from the caller and writes nothing.
 */
#include "services/config/location.hpp"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/private_files.hpp"
#include "services/config/defaults.hpp"
#include "services/config/writer.hpp"

namespace kavro::services::config {

namespace fs = std::filesystem;
namespace pf = common::private_files;

namespace {

// stat follows symbolic links, so a dangling link counts as absent. Any other stat failure also
// gives false, and a directory gives true.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Component-wise equality: repeated separators, "." components and a trailing
// separator make no difference.
bool same_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      // A leading "." is kept, so "./a" differs from "a", while "/x//y/./z/" equals "/x/y/z". The
      // comparison is on text alone: ".." and links are not resolved.
      if (part.empty() || (part == "." && !out.empty())) continue;
      out.push_back(part.string());
    }
    return out;
  };
  return parts(a) == parts(b);
}

std::expected<void, std::string> prepare_directory(const fs::path& candidate) {
  fs::path parent = candidate.parent_path();
  if (parent.empty()) return {};
  auto standard = config_file_path(common::EnvSnapshot::capture());
  // The paths are compared, not how they were given, so an explicit path that spells the standard
  // location gets the private treatment too. Elsewhere the directories are created in the ordinary
  // way.
  if (!standard || !same_path(*standard, candidate)) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  fs::path grandparent = parent.parent_path();
  // The outer directories come first because the private one is made inside them. For
  // "/h/.config/kavro/kavro.conf" the chain is "/h/.config" and the private directory is
  // "/h/.config/kavro".
  if (!grandparent.empty()) {
    if (auto chain = pf::ensure_private_dir_chain(grandparent); !chain) return std::unexpected(chain.error().message);
  }
  if (auto dir = pf::ensure_private_dir(parent); !dir) return std::unexpected(dir.error().message);
  return {};
}

}  // namespace

// Uses just the snapshot and does not touch the disk. The first variable that is present wins,
// even if its value is empty.
std::expected<fs::path, std::string> config_file_path(const common::EnvSnapshot& env) {
  fs::path base;
  if (env.windows) {
    if (env.local_app_data) {
      base = *env.local_app_data;
    } else if (env.app_data) {
      base = *env.app_data;
    } else if (env.home) {
      base = *env.home / "AppData" / "Local";
    } else {
      return std::unexpected(std::string(
          "Could not determine the Kavro configuration path: LOCALAPPDATA, APPDATA, and the home directory are "
          "unavailable"));
    }
  } else if (env.xdg_config_home) {
    base = *env.xdg_config_home;
  } else if (env.home) {
    base = *env.home / ".config";
  } else {
    return std::unexpected(std::string(
        "Could not determine the Kavro configuration path: XDG_CONFIG_HOME and the home directory are unavailable"));
  }
  return base / "kavro" / "kavro.conf";
}

std::expected<LoadedConfig, ConfigError> load_config_file(const fs::path& path) {
  auto file = parse_config_text(path);
  if (!file) return std::unexpected(ConfigError{ConfigError::SyntaxError{path, std::move(file.error())}});
  return timestamp_setting(std::move(*file), path);
}

LoadedConfig with_config_path(LoadedConfig config, const std::optional<fs::path>& ca_bundle) {
  if (ca_bundle && !ca_bundle->empty()) {
    config.ca_bundle = *ca_bundle;
  } else {
    config.ca_bundle.reset();
  }
  return config;
}

std::expected<LoadedConfig, ConfigError> bootstrap_config(const std::optional<fs::path>& explicit_path) {
  std::vector<fs::path> candidates;
  if (explicit_path) {
    candidates.push_back(*explicit_path);
  } else {
    auto standard = config_file_path(common::EnvSnapshot::capture());
    candidates.push_back(standard ? *standard : fs::path("kavro.conf"));
    // The local application data known folder has no counterpart here, so there
    // is no second candidate.
  }
  for (const fs::path& candidate : candidates) {
    // Returning here even when loading fails is what keeps a broken file from being overwritten
    // below.
    if (path_exists(candidate)) return load_config_file(candidate);
  }

  // Both branches above add one path, so front() exists. The vector is not changed afterwards,
  // which keeps this reference valid.
  const fs::path& target = candidates.front();
  auto write_error = [&](std::string message) {
    return std::unexpected(ConfigError{ConfigError::WriteError{target, std::move(message)}});
  };
  if (auto dir = prepare_directory(target); !dir) return write_error(std::move(dir.error()));
  auto defaults = parse_ini_text(default_config_text(), target.string());
  if (!defaults) return write_error(std::move(defaults.error()));
  if (auto written = write_config_file(*defaults, target); !written) return write_error(std::move(written.error()));
  // Loading from disk gives a new file the same result as an existing one, with its path and
  // timestamps mode set.
  return load_config_file(target);
}

std::expected<bool, std::string> find_profile(const std::optional<fs::path>& config_path, std::string_view name,
                                              const common::EnvSnapshot& env) {
  fs::path path;
  if (config_path) {
    path = *config_path;
  } else {
    auto standard = config_file_path(env);
    // Having no path at all is an error, unlike having no file at the path, which answers false.
    if (!standard) return std::unexpected(std::move(standard.error()));
    path = std::move(*standard);
  }
  if (!path_exists(path)) return false;
  auto file = parse_config_text(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return section(*file, fmt::format("profile:{}", name)) != nullptr;
}

}  // namespace kavro::services::config
