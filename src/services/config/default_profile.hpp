#pragma once
// Changing which profile of kavro.conf is the default (`kavro -P [NAME]`):
// the profiles on offer, the one chosen by name, the rewrite of the file
// and the line that reports it. The interactive choice is the caller's.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env_snapshot.hpp"
#include "services/config/app_profile.hpp"
#include "services/config/ini.hpp"

namespace kavro::services::config {

struct ProfileChoice {
  std::filesystem::path path;
  std::vector<ProfileEntry> entries;  // never empty
  std::optional<std::string> current;  // "profile" of [general]
  ConfigFile file;                     // as loaded, for the caller's other settings
};

// The given path, else the configuration path of `env`; the file must exist,
// load, and define at least one profile. Errors are display texts.
std::expected<ProfileChoice, std::string> load_profile_choice(const std::optional<std::filesystem::path>& config,
                                                              const common::EnvSnapshot& env);

// The entry named exactly `name`.
std::expected<ProfileEntry, std::string> find_profile(const ProfileChoice& choice, std::string_view name);

// Loads the file again, sets "profile" of [general] (created when missing) in
// place, and writes it back atomically and owner-only; nothing else changes.
std::expected<void, std::string> write_default_profile(const std::filesystem::path& path, std::string_view name);

// "Default profile is now {} ({} @ {})", or without " @ ..." when the entry
// has no user name.
std::string default_profile_report(const ProfileEntry& entry);

}  // namespace kavro::services::config
