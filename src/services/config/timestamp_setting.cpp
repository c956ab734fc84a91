/*
 * Reads the one option `timestamps`, maps its unquoted text to a mode and moves the file and path
 * into the LoadedConfig it returns. An absent option keeps the Full default, whereas one that is
 * present but empty gives None.
 */
#include "services/config/timestamp_setting.hpp"

#include "platform/text.hpp"
#include "services/config/error.hpp"
#include "services/config/interpolate.hpp"
#include "services/config/loaded_config.hpp"

namespace kavro::services::config {

std::string unquote(std::string_view value) {
  std::string_view text = platform::text::trim(value);
  // The size check keeps a lone quote from serving as both ends. Blanks inside the quotes stay, so
  // "' time '" becomes " time ", which matches no mode and is rejected.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

std::expected<LoadedConfig, ConfigError> timestamp_setting(ConfigFile file, std::optional<std::filesystem::path> path) {
  auto read = get_option(file, std::string_view("app:tui.general"), "timestamps");
  if (!read) return std::unexpected(ConfigError{ConfigError::SyntaxError{path, std::move(read.error())}});

  TimestampMode mode = TimestampMode::Full;
  if (read->has_value()) {
    std::string value = unquote(**read);
    if (value.empty() || value == "none" || value == "off" || value == "false") {
      mode = TimestampMode::None;
    } else if (value == "time") {
      mode = TimestampMode::Time;
    } else if (value == "full") {
      mode = TimestampMode::Full;
    } else {
      return std::unexpected(ConfigError{ConfigError::InvalidTimeFmt{std::move(value)}});
    }
  }
  return LoadedConfig{std::move(file), std::move(path), std::nullopt, mode};
}

}  // namespace kavro::services::config
