#pragma once
// The explorer's settings of kavro.conf.
//
// cli/config includes this header for TimestampMode, so it stays light: the
// configuration types are only declared here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::cli::config {
struct ConfigFile;
struct ConfigError;
struct LoadedConfig;
}  // namespace kavro::cli::config

namespace kavro::apps::explorer::domain::config {

// How the request log shows times.
enum class TimestampMode : std::uint8_t { None, Time, Full };

// Trims white space and removes one pair of matching surrounding quotes
// ('...' or "..."), when the rest is at least two bytes long.
std::string unquote(std::string_view value);

// Packs the file and its path into a LoadedConfig with the mode of "timestamps"
// in [app:tui.general]: absent or "full" -> Full, "time" -> Time, "", "none",
// "off", "false" -> None (case-sensitive, after unquoting). Any other value fails
// with InvalidTimeFmt; an interpolation failure with SyntaxError for the path.
std::expected<cli::config::LoadedConfig, cli::config::ConfigError> timestamp_setting(
    cli::config::ConfigFile file, std::optional<std::filesystem::path> path);

}  // namespace kavro::apps::explorer::domain::config
