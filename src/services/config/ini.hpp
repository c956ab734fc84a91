#pragma once
// The in-memory store of kavro.conf and its strict reader.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::services::config {

struct ConfigOption {
  std::string key;    // as stored: lower-cased except in key-binding sections
  std::string value;  // raw: continuation lines joined by "\n", not interpolated

  bool operator==(const ConfigOption&) const = default;
};

struct ConfigSection {
  std::optional<std::string> name;  // absent only for the nameless first section
  std::vector<ConfigOption> options;

  bool operator==(const ConfigSection&) const = default;
};

// Sections in order of first appearance. The nameless section always exists and
// comes first; the reader never fills it and the writer never writes it.
struct ConfigFile {
  std::vector<ConfigSection> sections{ConfigSection{}};

  bool operator==(const ConfigFile&) const = default;
};

// Text -> store. `source` names the file in every error text. Stops at the first
// offending line; nothing partial is returned.
std::expected<ConfigFile, std::string> parse_ini_text(std::string_view text, std::string_view source);

// Reads the whole file (it must be UTF-8) and parses it with the path as source.
// Read failures are the system's message; the caller tells a missing file from a
// broken one by examining the path itself.
std::expected<ConfigFile, std::string> parse_config_text(const std::filesystem::path& path);

// Exact, case-sensitive lookups; no name designates the nameless section.
const ConfigSection* section(const ConfigFile& file, std::optional<std::string_view> name);
ConfigSection* section(ConfigFile& file, std::optional<std::string_view> name);
const std::string* raw_option(const ConfigSection& section, std::string_view key);

// Section name prefixes whose keys keep their case.
inline constexpr std::string_view kTuiBindingsPrefix = "app:tui.bindings.";
inline constexpr std::string_view kShellBindingsPrefix = "app:shell.bindings.";
inline bool keeps_key_case(std::string_view section_name) {
  return section_name.starts_with(kTuiBindingsPrefix) || section_name.starts_with(kShellBindingsPrefix);
}

}  // namespace kavro::services::config
