#pragma once
// How the request log shows times, as kavro.conf sets it: the one setting of
// the full-screen application that the configuration loader reads itself, so
// that a bad value fails the load.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::services::config {

struct ConfigFile;
struct ConfigError;
struct LoadedConfig;

enum class TimestampMode : std::uint8_t { None, Time, Full };

// Trims white space and removes one pair of matching surrounding quotes
// ('...' or "..."), when the rest is at least two bytes long.
std::string unquote(std::string_view value);

// Packs the file and its path into a LoadedConfig with the mode of "timestamps"
// in [app:tui.general]: absent or "full" -> Full, "time" -> Time, "", "none",
// "off", "false" -> None (case-sensitive, after unquoting). Any other value fails
// with InvalidTimeFmt; an interpolation failure with SyntaxError for the path.
std::expected<LoadedConfig, ConfigError> timestamp_setting(ConfigFile file, std::optional<std::filesystem::path> path);

}  // namespace kavro::services::config
