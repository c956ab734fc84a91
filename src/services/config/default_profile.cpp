/*
 * Carries a change of the default profile from reading to reporting. load_profile_choice collects
 * the path, the profiles and the current default, find_profile picks an entry,
 * write_default_profile stores its name under that path, and default_profile_report words the
 * outcome. Errors leave as finished display texts, so callers need not know ConfigError.
 */
#include "services/config/default_profile.hpp"

#include <system_error>

#include <fmt/format.h>

#include "services/config/error.hpp"
#include "services/config/interpolate.hpp"
#include "services/config/location.hpp"
#include "services/config/writer.hpp"

namespace kavro::services::config {

std::expected<ProfileChoice, std::string> load_profile_choice(const std::optional<std::filesystem::path>& config,
                                                              const common::EnvSnapshot& env) {
  std::filesystem::path path;
  if (config) {
    path = *config;
  } else {
    auto found = config_file_path(env);
    if (!found) return std::unexpected(found.error());
    path = std::move(*found);
  }
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // The error_code overloads keep file system failures from throwing. A path that cannot be
  // examined gets the same message as a missing file.
  if (ec || !std::filesystem::exists(path, ec)) {
    return std::unexpected(fmt::format("no configuration at {}; run `kavro --init` to create one", path.string()));
  }
  auto loaded = load_config_file(path);
  if (!loaded) return std::unexpected(to_string(loaded.error()));
  ProfileChoice choice{path, list_profile_entries(*loaded), std::nullopt, loaded->file};
  // Entries hold only the profiles that could be listed, so a file whose profile sections all fail
  // to resolve ends here too.
  if (choice.entries.empty()) {
    return std::unexpected(fmt::format("{} defines no profiles; run `kavro --init` to add one", path.string()));
  }
  auto current = get_option(loaded->file, "general", "profile");
  if (!current) return std::unexpected(current.error());
  // May be empty or name a profile that is not among the entries; nothing here compares the two.
  choice.current = std::move(*current);
  return choice;
}

std::expected<ProfileEntry, std::string> find_profile(const ProfileChoice& choice, std::string_view name) {
  for (const ProfileEntry& entry : choice.entries) {
    if (entry.name == name) return entry;
  }
  return std::unexpected(
      fmt::format("no profile {} in {}; `kavro -P` lists the ones there are", name, choice.path.string()));
}

std::expected<void, std::string> write_default_profile(const std::filesystem::path& path, std::string_view name) {
  auto loaded = load_config_file(path);
  if (!loaded) return std::unexpected(to_string(loaded.error()));
  ConfigFile& file = loaded->file;
  ConfigSection* general = section(file, "general");
  if (general == nullptr) {
    file.sections.push_back(ConfigSection{"general", {}});
    general = &file.sections.back();
  }
  bool set = false;
  // The loop does not stop at the first match, so repeated "profile" options could not end up with
  // different values.
  for (ConfigOption& option : general->options) {
    if (option.key == "profile") {
      option.value = std::string(name);
      set = true;
    }
  }
  if (!set) general->options.push_back(ConfigOption{"profile", std::string(name)});
  if (auto written = write_config_file(file, path); !written) {
    return std::unexpected(to_string(ConfigError{ConfigError::WriteError{path, written.error()}}));
  }
  return {};
}

// Unlike the label in the profile list, this names the user even when it equals the profile name.
std::string default_profile_report(const ProfileEntry& entry) {
  const std::string host = web_base_url(entry.api_root);
  if (entry.username.empty()) return fmt::format("Default profile is now {} ({})", entry.name, host);
  return fmt::format("Default profile is now {} ({} @ {})", entry.name, entry.username, host);
}

}  // namespace kavro::services::config
